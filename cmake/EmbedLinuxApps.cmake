# Turns the table of Linux applications (Resources/linux-apps.json) into a C++ text constant for the desktop layer;
# the hook relay gets the same table (cmake/EmbedRelay.cmake).
# Run as a script: cmake -DAPPS_TABLE=... -DOUTPUT=... -P EmbedLinuxApps.cmake
file(READ "${APPS_TABLE}" table)
string(FIND "${table}" ")LFAPPS\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${APPS_TABLE} contains the raw-string delimiter )LFAPPS\"")
endif()
set(text "// Generated from Resources/linux-apps.json by cmake/EmbedLinuxApps.cmake; edit the table there.\n")
string(APPEND text "#include \"Platform/Host/LinuxApps.h\"\n\nnamespace lf::host {\n\n")
string(APPEND text "extern const std::string_view linuxAppTableJson = R\"LFAPPS(${table})LFAPPS\";\n\n")
string(APPEND text "}  // namespace lf::host\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
