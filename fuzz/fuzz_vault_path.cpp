// resolve_vault_path: every accepted path lies strictly below the vault and
// has no "." or ".." segment left; refusals leave the path empty.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vault/vault_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string VAULT = "/home/user/My Notes";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nd::ResolvedPath r = nd::resolve_vault_path(VAULT, text);
  if (!r.ok()) {
    if (!r.path.empty()) std::abort();
    return 0;
  }
  const std::string& p = r.path;
  // The path must be longer than the vault plus its slash, so the vault itself and a sibling such
  // as "/home/user/My Notes2/a" both abort.
  if (p.size() <= VAULT.size() + 1 || p.compare(0, VAULT.size() + 1, VAULT + "/") != 0) std::abort();
  const std::string rest = p.substr(VAULT.size());
  if (rest.find("//") != std::string::npos || rest.find('\\') != std::string::npos) std::abort();
  // `rest` begins with a slash, so each segment starts at pos + 1: "/a/b.md" gives "a", then
  // "b.md", where next is npos and ends the loop. A trailing slash gives an empty segment and
  // aborts.
  for (std::size_t pos = 0; pos != std::string::npos;) {
    const std::size_t next = rest.find('/', pos + 1);
    const std::string seg = rest.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    if (seg.empty() || seg == "." || seg == "..") std::abort();
    pos = next;
  }
  return 0;
}
