// The files a script names, looked at when the script is read, so that a
// missing or unusable reference picture is bad input (exit 2) found before
// the run rather than a failed check found during it.
#pragma once
#include <optional>
#include <string>

#include "script/Script.h"

namespace dorbo::sim::script {

// A name relative to the script's directory, as expect-lcd takes it.
std::string resolveInScriptDir(const std::string& scriptDir, const std::string& path);
// "<script>:<line>: expect-lcd <file>: <why>" (or wait-lcd) for the first reference picture
// that cannot be one (one the script's own screenshot writes earlier is left
// to the run); nullopt when all can.
std::optional<std::string> checkScriptFiles(const Script& script, const std::string& scriptDir);

}  // namespace dorbo::sim::script
