# Writes the site's pages from page/index.html: index.html loading page.js and talven.js, and
# talven.html with both scripts inlined (the WebAssembly is inlined in talven-single.js), which
# works opened straight from disk.
file(READ ${PAGE}/index.html page)
file(READ ${PAGE}/page.js script)
file(READ ${SINGLE} program)
# Inside a script element the HTML parser ends the script at "</script", wherever it stands.
string(REPLACE "</script" "<\\/script" script "${script}")
string(REPLACE "</script" "<\\/script" program "${program}")

string(REPLACE "<!--SCRIPTS-->"
  "<script src=\"page.js\"></script>\n<script src=\"talven.js\" onerror=\"talvenPage.loadFailed()\"></script>"
  index "${page}")
file(WRITE ${SITE}/index.html "${index}")
file(COPY ${PAGE}/page.js DESTINATION ${SITE})

string(REPLACE "<!--SCRIPTS-->" "<script>\n${script}</script>\n<script>\n${program}</script>" single "${page}")
file(WRITE ${SITE}/talven.html "${single}")
