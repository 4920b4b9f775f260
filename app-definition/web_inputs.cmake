# Run by the build right after the front-end build: writes a depfile naming every file the front
# end was built from, so the next build redoes it when one of them changes, is added to an import
# or is removed. Arguments: -DWEB_DIR= -DPAGE_DIR= -DSTAMP= -DDEPFILE=
file(GLOB_RECURSE inputs LIST_DIRECTORIES false "${WEB_DIR}/*" "${PAGE_DIR}/*")
list(FILTER inputs EXCLUDE REGEX "^${WEB_DIR}/(node_modules|dist)/")
set(text "${STAMP}:")
foreach(input IN LISTS inputs)
  string(REPLACE " " "\\ " input "${input}")
  string(APPEND text " \\\n  ${input}")
endforeach()
file(WRITE "${DEPFILE}" "${text}\n")
