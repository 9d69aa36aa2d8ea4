/*
 * Finds a media type from the last extension of a file name, by lookup in a fixed table. The path
 * is cut to its last component, the text after that component's last dot is lowered, and the
 * result is the lookup key. Because only the key is lowered, table entries must be written in
 * lower case to be found. The table is built on the first call and only read afterwards, so
 * concurrent calls need no lock.
 */
#include "common/media_types.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_map>

#include "common/utf8.h"

namespace nd {

std::string media_type_for(std::string_view file_name) {
  static const std::unordered_map<std::string, std::string> table = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
      {"markdown", "text/markdown"},
      {"csv", "text/csv"},
      {"xml", "application/xml"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"avif", "image/avif"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"tar", "application/x-tar"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/x-wav"},
      {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},
      {"m4a", "audio/mp4"},
      {"flac", "audio/flac"},
      {"aac", "audio/aac"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"webm", "video/webm"},
      {"ogv", "video/ogg"},
      {"mov", "video/quicktime"},
      {"avi", "video/x-msvideo"},
      {"mkv", "video/x-matroska"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"rtf", "application/rtf"},
      {"epub", "application/epub+zip"},
  };
  // Folders are dropped first so that a dot in one cannot pass for an extension: "v1.2/readme"
  // gives "readme", which has no dot, hence empty text.
  const auto slash = file_name.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  // The last dot counts, so "a.tar.gz" is looked up as "gz". A leading dot counts too: ".css"
  // gives text/css.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // A name ending in a dot gives an empty key, which the table does not hold.
  const std::string ext = lower_ascii(name.substr(dot + 1));
  auto it = table.find(ext);
  return it == table.end() ? std::string() : it->second;
}

}  // namespace nd
