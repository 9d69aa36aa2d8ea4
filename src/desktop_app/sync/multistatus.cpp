/*
 * Turns the XML answer to a PROPFIND into a list of DavProps, one for each response element. Expat
 * calls on_start, on_text and on_end in document order, and they share one Parser. Values collect
 * in `text`, go to `pending` when their element ends, and move to `current` once the propstat
 * closes with a 2xx status. parse_multistatus() trims the results and hands them over only if the
 * whole document was good.
 */
#include "sync/multistatus.h"

#include <expat.h>

#include <cstdlib>
#include <cstring>

namespace nd::sync {
namespace {

struct Parser {
  std::vector<DavProps>* out;
  std::vector<std::string> stack;  // element names "DAV: href"
  std::string text;
  DavProps current;
  bool in_response = false;
  bool saw_root = false;
  bool root_ok = false;
  bool propstat_ok = false;
  bool any_ok = false;
  // Properties of the propstat being read; kept only when its status is 2xx.
  DavProps pending;
};

// Expat reports names as namespace, separator, local name. The namespace "DAV:" and the blank make
// the five characters compared below, whatever prefix the server chose.
constexpr const char* DAV = "DAV: ";

bool is(const char* name, const char* local) {
  return std::strncmp(name, DAV, 5) == 0 && std::strcmp(name + 5, local) == 0;
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
  auto* p = static_cast<Parser*>(data);
  if (!p->saw_root) {
    p->saw_root = true;
    p->root_ok = is(name, "multistatus");
  }
  if (is(name, "response")) {
    p->in_response = true;
    p->current = DavProps{};
    p->any_ok = false;
  } else if (is(name, "propstat")) {
    p->pending = DavProps{};
    p->propstat_ok = false;
  } else if (is(name, "collection") && !p->stack.empty() && is(p->stack.back().c_str(), "resourcetype")) {
    // Counts only directly inside resourcetype. The top of the stack is still the parent here,
    // because the element itself is pushed afterwards.
    p->pending.is_folder = true;
  }
  p->stack.emplace_back(name);
  p->text.clear();
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* p = static_cast<Parser*>(data);
  if (!p->stack.empty()) p->stack.pop_back();
  if (!p->in_response) return;
  const std::string& t = p->text;
  // The first href wins, so one nested in a later property does not replace the address of the
  // resource.
  if (is(name, "href") && p->current.href.empty()) {
    p->current.href = t;
  } else if (is(name, "getcontentlength")) {
    p->pending.size = std::strtoll(t.c_str(), nullptr, 10);
  } else if (is(name, "getetag")) {
    p->pending.etag = t;
  } else if (is(name, "getlastmodified")) {
    p->pending.last_modified = t;
  } else if (is(name, "status")) {
    // "HTTP/1.1 200 OK": a 2xx status makes this propstat's values count.
    const auto sp = t.find(' ');
    // Looks at the first digit after the blank: "HTTP/1.1 404 Not Found" has a 4 there, and the
    // values are dropped.
    if (sp != std::string::npos && sp + 1 < t.size() && t[sp + 1] == '2') p->propstat_ok = true;
  } else if (is(name, "propstat")) {
    // Servers list unknown properties as empty elements in a 404 propstat; an empty length would
    // read as size 0, so those values must not get through. Several 2xx propstats are merged.
    if (p->propstat_ok) {
      p->any_ok = true;
      DavProps& c = p->current;
      c.is_folder = c.is_folder || p->pending.is_folder;
      if (p->pending.size >= 0) c.size = p->pending.size;
      if (!p->pending.etag.empty()) c.etag = p->pending.etag;
      if (!p->pending.last_modified.empty()) c.last_modified = p->pending.last_modified;
    }
  } else if (is(name, "response")) {
    // Stays false when no propstat had a 2xx status, but the response is still listed.
    p->current.found = p->any_ok;
    p->out->push_back(std::move(p->current));
    p->in_response = false;
  }
  p->text.clear();
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* p = static_cast<Parser*>(data);
  // Values are trimmed: servers indent them.
  p->text.append(s, static_cast<size_t>(len));
  // Expat may deliver one value in several pieces, so only the front is trimmed here. A blank at
  // the end may belong inside the value, as when "Mon, " is followed by "01 Jan"; trimmed()
  // removes the end later.
  const auto b = p->text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) {
    p->text.clear();
    return;
  }
  if (b > 0) p->text.erase(0, b);
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

}  // namespace

// Returns empty text on success and the reason otherwise; `out` is left untouched on failure.
std::string parse_multistatus(const std::string& xml, std::vector<DavProps>& out) {
  Parser p;
  std::vector<DavProps> found;
  p.out = &found;
  XML_Parser x = XML_ParserCreateNS(nullptr, ' ');
  if (!x) return "out of memory";
  XML_SetUserData(x, &p);
  XML_SetElementHandler(x, on_start, on_end);
  XML_SetCharacterDataHandler(x, on_text);
  // The final 1 says that this is the whole document, so an answer that was cut off counts as
  // malformed.
  const bool ok = XML_Parse(x, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  std::string err;
  // The error has to be read before the parser is freed.
  if (!ok) err = std::string("malformed XML: ") + XML_ErrorString(XML_GetErrorCode(x));
  XML_ParserFree(x);
  if (!err.empty()) return err;
  if (!p.root_ok) return "not a WebDAV multistatus answer";
  for (auto& f : found) {
    f.href = trimmed(f.href);
    f.etag = trimmed(f.etag);
    f.last_modified = trimmed(f.last_modified);
    // One response without an address rejects the whole answer, so a partial listing is not taken
    // for a complete one.
    if (f.href.empty()) return "a response without href";
  }
  out = std::move(found);
  return {};
}

}  // namespace nd::sync
