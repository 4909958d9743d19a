#pragma once
#include <string_view>

namespace lf::RelayScripts {

// The relay wrapper "lf-hook" (a /bin/sh script) and the relay "lf-hook.py" (Python 3), byte for byte as they are
// written into the app's folder at every start. Their sources are Resources/Relay/lf-hook and lf-hook.py.
extern const std::string_view lfHookShellWrapper;
extern const std::string_view lfHookPythonGitHub;

}  // namespace lf::RelayScripts
