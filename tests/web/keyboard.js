// Key presses as a US keyboard makes them, sent to a page through DevTools' Input domain.
// press('a'), press('A') (the key of A, with its text, and no Shift held), press('Enter'),
// press('Control+KeyC'): modifiers held in order, the key, then all let go in reverse.
'use strict';

// code: [Windows key code, key, the key with Shift (its text)]; a fourth item is the location
// (1 left, 2 right) of a key that has two.
const LAYOUT = {
  Escape: [27, 'Escape'], Backquote: [192, '`', '~'], Minus: [189, '-', '_'], Equal: [187, '=', '+'],
  Backslash: [220, '\\', '|'], Backspace: [8, 'Backspace'], Tab: [9, 'Tab'],
  BracketLeft: [219, '[', '{'], BracketRight: [221, ']', '}'], CapsLock: [20, 'CapsLock'],
  Semicolon: [186, ';', ':'], Quote: [222, "'", '"'], Enter: [13, 'Enter'],
  Comma: [188, ',', '<'], Period: [190, '.', '>'], Slash: [191, '/', '?'], Space: [32, ' '],
  ShiftLeft: [16, 'Shift', null, 1], ShiftRight: [16, 'Shift', null, 2],
  ControlLeft: [17, 'Control', null, 1], ControlRight: [17, 'Control', null, 2],
  AltLeft: [18, 'Alt', null, 1], AltRight: [18, 'Alt', null, 2],
  MetaLeft: [91, 'Meta', null, 1], MetaRight: [92, 'Meta', null, 2], ContextMenu: [93, 'ContextMenu'],
  PrintScreen: [44, 'PrintScreen'], ScrollLock: [145, 'ScrollLock'], Pause: [19, 'Pause'],
  Insert: [45, 'Insert'], Delete: [46, 'Delete'], Home: [36, 'Home'], End: [35, 'End'],
  PageUp: [33, 'PageUp'], PageDown: [34, 'PageDown'],
  ArrowLeft: [37, 'ArrowLeft'], ArrowUp: [38, 'ArrowUp'], ArrowRight: [39, 'ArrowRight'], ArrowDown: [40, 'ArrowDown'],
};
for (let n = 1; n <= 12; n++) LAYOUT[`F${n}`] = [111 + n, `F${n}`];
')!@#$%^&*('.split('').forEach((shifted, digit) => { LAYOUT[`Digit${digit}`] = [48 + digit, String(digit), shifted]; });
for (let c = 65; c <= 90; c++) {
  const letter = String.fromCharCode(c);
  LAYOUT[`Key${letter}`] = [c, letter.toLowerCase(), letter];
}

const MODIFIER_BITS = { Alt: 1, Control: 2, Meta: 4, Shift: 8 };

// Every name a key is pressed by: its code, its character (with or without Shift), and the
// modifiers' and Enter's plain names.
const KEYS = new Map();
for (const [code, [keyCode, key, shifted, location = 0]] of Object.entries(LAYOUT)) {
  const plain = { code, keyCode, key, text: key.length === 1 ? key : '', location };
  if (code === 'Enter') plain.text = '\r';
  const withShift = shifted ? { ...plain, key: shifted, text: shifted } : null;
  KEYS.set(code, { ...plain, withShift });
  if (location) continue;
  if (key.length === 1) KEYS.set(key, plain);
  if (withShift) KEYS.set(shifted, withShift);
}
for (const name of Object.keys(MODIFIER_BITS)) KEYS.set(name, KEYS.get(`${name}Left`));
KEYS.set('\n', KEYS.get('Enter'));
KEYS.set('\r', KEYS.get('Enter'));

class Keyboard {
  constructor(send) {
    this.send = send;
    this.held = new Set();  // the modifiers held down
  }

  describe(name) {
    const key = KEYS.get(name);
    if (!key) throw new Error(`no such key: "${name}"`);
    const shifted = this.held.has('Shift') && key.withShift ? key.withShift : key;
    // With Control, Alt or Meta held a key types nothing.
    const typing = [...this.held].every((m) => m === 'Shift');
    return typing ? shifted : { ...shifted, text: '' };
  }

  mask() {
    let bits = 0;
    for (const m of this.held) bits |= MODIFIER_BITS[m];
    return bits;
  }

  async down(name) {
    const key = this.describe(name);
    if (key.key in MODIFIER_BITS) this.held.add(key.key);
    await this.send('Input.dispatchKeyEvent', {
      type: key.text ? 'keyDown' : 'rawKeyDown', modifiers: this.mask(), windowsVirtualKeyCode: key.keyCode,
      code: key.code, key: key.key, text: key.text, unmodifiedText: key.text, location: key.location,
    });
  }

  async up(name) {
    const key = this.describe(name);
    this.held.delete(key.key);
    await this.send('Input.dispatchKeyEvent', {
      type: 'keyUp', modifiers: this.mask(), windowsVirtualKeyCode: key.keyCode, code: key.code, key: key.key,
      location: key.location,
    });
  }

  async press(combination) {
    const names = combination.split('+');
    // "+" itself, alone or last ("Shift++")
    if (combination.endsWith('+')) names.splice(-2, 2, '+');
    for (const name of names) await this.down(name);
    for (const name of names.reverse()) await this.up(name);
  }
}

module.exports = { Keyboard };
