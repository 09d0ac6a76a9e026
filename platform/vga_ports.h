// The I/O ports of the emulated VGA and the registers behind them. Only these ports are wired; a
// write to any other port is lost and a read gives FFh, as from an empty slot on the bus.
#pragma once

#include <cstdint>

namespace pc::port {

// DAC (the colour look-up table): 256 entries of three 6-bit intensities.
inline constexpr std::uint16_t kPixelMask = 0x3C6;      // read/write: ANDed with every pixel value
inline constexpr std::uint16_t kDacReadIndex = 0x3C7;   // write: entry to read; read: DAC state
inline constexpr std::uint16_t kDacWriteIndex = 0x3C8;  // read/write: entry to write
inline constexpr std::uint16_t kDacData = 0x3C9;        // three accesses an entry: red, green, blue

// CRT controller: an index register and the data register of the indexed register. A 16-bit
// write to the index port sets the index (low byte) and then the register (high byte).
inline constexpr std::uint16_t kCrtcIndex = 0x3D4;
inline constexpr std::uint16_t kCrtcData = 0x3D5;

// Input Status 1 (read only): bit 3 vertical retrace, bit 0 display disabled (no picture is
// being drawn: set during the retrace and the blanking around it; here during the retrace).
inline constexpr std::uint16_t kInputStatus1 = 0x3DA;
inline constexpr std::uint8_t kStatusDisplayDisabled = 0x01;
inline constexpr std::uint8_t kStatusVerticalRetrace = 0x08;

// DAC state read at 3C7h: 0 after the write index was set, 3 after the read index.
inline constexpr std::uint8_t kDacStateWriting = 0;
inline constexpr std::uint8_t kDacStateReading = 3;

}  // namespace pc::port

namespace pc::crtc {

// The CRT controller registers this machine acts on (the others are stored and read back).
inline constexpr int kMaximumScanLine = 0x09;  // bits 0-4: cell height - 1
inline constexpr int kCursorStart = 0x0A;      // bits 0-4: first cursor line; bit 5: cursor off
inline constexpr int kCursorEnd = 0x0B;        // bits 0-4: last cursor line
inline constexpr int kCount = 32;              // index bits 0-4 select one of 32

}  // namespace pc::crtc
