/*
 * Tests a script's reference pictures in command order and stops at the first unusable one;
 * relative names are taken from the script's directory.
 */
#include "script/ScriptFiles.h"

#include <filesystem>
#include <set>

#include "board/LcdImage.h"

namespace dorbo::sim::script {

std::string resolveInScriptDir(const std::string& scriptDir, const std::string& path) {
  if (path.empty() || path.front() == '/' || scriptDir.empty()) return path;
  return scriptDir + "/" + path;
}

std::optional<std::string> checkScriptFiles(const Script& script, const std::string& scriptDir) {
  // Screenshot names count from the working directory but reference names from scriptDir, so both
  // are made absolute and normal before they are compared: run in /w, `screenshot a.png` covers
  // `expect-lcd a.png` only if scriptDir is empty or leads to /w.
  auto key = [](const std::string& path) { return std::filesystem::absolute(path).lexically_normal(); };
  std::set<std::filesystem::path> written;  // by the script's own screenshots before the check
  for (const Command& c : script.commands) {
    if (c.op == Op::Screenshot) written.insert(key(c.text));
    if (c.op != Op::ExpectLcd && c.op != Op::WaitLcd) continue;
    const std::string path = resolveInScriptDir(scriptDir, c.text);
    if (written.contains(key(path))) continue;
    if (auto why = LcdImage::checkPicture(path)) {
      const char* command = c.op == Op::WaitLcd ? "wait-lcd " : "expect-lcd ";
      return script.name + ":" + std::to_string(c.line) + ": " + command + c.text + ": " + *why;
    }
  }
  return std::nullopt;
}

}  // namespace dorbo::sim::script
