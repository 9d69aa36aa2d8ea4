// The PDF program (notedesk-pdf), which alone links the PDF library. Each PDF
// is read by a run of its own, so the library's code and memory never enter
// the server, and a document that crashes the library ends only that run.
#pragma once

#include <cstdint>

namespace nd {

inline constexpr const char* PDF_PROGRAM_FILE = "notedesk-pdf";

// The program is started as `notedesk-pdf CPU_SECONDS ADDRESS_SPACE_BYTES`
// and puts itself under those limits (setrlimit) before it reads anything.
// The program reads the PDF open on its standard input. On standard output it
// writes each page's text (UTF-8 as the library gives it, its trailing page
// break removed), in page order, as a frame: the text's size as 4 bytes,
// little-endian, then the text. It exits with PDF_READ_ALL when the document
// was read to its end, and with another status when opening or a page failed.
inline constexpr int PDF_READ_ALL = 0;
inline constexpr std::uint32_t PDF_MAX_FRAME = 0xffffffffu;

}  // namespace nd
