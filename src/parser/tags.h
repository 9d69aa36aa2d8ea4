// Tags of a note: words led by "#".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nd {

// True for a character that may stand in a tag: anything but white space,
// "#", the apostrophe, ( ) * < > [ ] ` { } | and the CJK punctuation
// 、 。 《 》 【 】 ！ ， ： ； ？.
bool is_tag_char(char32_t cp);

// The distinct tags of the UTF-8 `text` without their "#", in order of first
// appearance. A tag is a "#" at the very start of the text or right after a
// white-space character, followed by the longest run (at least one) of tag
// characters. Equality is exact. An absent text is the empty view: no tags.
std::vector<std::string> extract_tags(std::string_view text);

}  // namespace nd
