// Reading a WebDAV multistatus answer (the body of PROPFIND).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nd::sync {

// One <response> of a multistatus body, as the server gave it.
struct DavProps {
  std::string href;           // percent-encoded, absolute path or full URL
  bool is_folder = false;     // <resourcetype> holds <collection/>
  std::int64_t size = -1;     // <getcontentlength>, -1 when absent
  std::string etag;           // <getetag>, empty when absent
  std::string last_modified;  // <getlastmodified> as sent
  bool found = true;          // false when the only propstat is not 2xx
};

// Parses `xml`; returns an error text (empty on success). Anything but a
// well-formed DAV: multistatus document is an error, so an HTML error page
// never reads as an empty folder.
std::string parse_multistatus(const std::string& xml, std::vector<DavProps>& out);

}  // namespace nd::sync
