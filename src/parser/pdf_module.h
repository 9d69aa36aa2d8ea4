// The interface of the PDF module (notedesk-pdf.so), which alone links the
// PDF library; the program loads it on the first PDF it reads.
#pragma once

#include <cstddef>

// The module's file name and its one entry point.
inline constexpr const char* PDF_MODULE_FILE = "notedesk-pdf.so";
inline constexpr const char* PDF_MODULE_READ_PAGES = "notedesk_pdf_read_pages";

extern "C" {
// Called with each page's text (UTF-8 as the library gives it, its trailing
// page break removed), in page order; returns 0 to stop reading.
typedef int (*NotedeskPdfPageSink)(void* context, const char* text, std::size_t size);
// Reads the PDF at `path` page by page into `sink`. Returns 1 when the
// document was read to its end, 0 when opening or a page failed, or the sink
// stopped. Never throws.
typedef int (*NotedeskPdfReadPages)(const char* path, NotedeskPdfPageSink sink, void* context);
}
