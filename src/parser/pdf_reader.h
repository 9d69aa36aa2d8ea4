// Page text of PDF files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "parser/document_text_bound.h"

namespace nd {

// Stands after the gathered page texts when reading a PDF fails.
inline constexpr const char* PDF_FAILURE_MARKER = "[PDF文本提取提示: 解析完成]";

// The non-empty page texts of the PDF at `path`, in page order, joined by LF.
// When anything fails on the way, the texts gathered so far are followed by
// PDF_FAILURE_MARKER (so a file that cannot be opened gives just the marker).
// A page whose text would take the total past `max_text_bytes` ends reading
// as such a failure.
std::string extract_text_from_pdf(const std::filesystem::path& path,
                                  std::uint64_t max_text_bytes = MAX_DOCUMENT_TEXT_BYTES);

// What one read of a PDF may cost. The PDF program runs under the CPU-time
// and address-space limits; a run past the wall-clock time is stopped. Any
// of them reached ends reading as a failure (the pages sent so far and the
// marker).
struct PdfLimits {
  std::uint64_t max_text_bytes = MAX_DOCUMENT_TEXT_BYTES;
  unsigned cpu_seconds = 60;
  std::uint64_t address_space_bytes = std::uint64_t{1} << 30;
  std::chrono::milliseconds wall_time = std::chrono::seconds(120);
};

// As above, under `limits`. At most as many PDF programs run at once as
// there are cores; a read waits for its turn before its wall-clock time
// starts.
std::string extract_text_from_pdf(const std::filesystem::path& path, const PdfLimits& limits);

}  // namespace nd
