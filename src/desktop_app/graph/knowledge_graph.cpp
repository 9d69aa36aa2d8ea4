#include "graph/knowledge_graph.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "parser/file_extension.h"
#include "parser/tags.h"
#include "parser/wikilinks.h"

namespace nd {

namespace {

constexpr const char* TAG_COLOR = "#f59e0b";
constexpr const char* DANGLING_COLOR = "#9aa4b2";

std::string_view last_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Open-addressing index of texts that are prefixes of the name map's keys:
// each slot names a key by its map position and a length, so no text is
// copied and a lookup touches one slot array.
class PrefixIndex {
 public:
  static constexpr std::uint32_t EMPTY = UINT32_MAX;

  explicit PrefixIndex(const std::vector<std::string>& keys) : keys_(keys) {}

  void reserve(std::size_t count) {
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    if (size > slots_.size()) rehash(size);
  }

  // The position stored for `text`, or EMPTY.
  std::uint32_t find(std::string_view text) const {
    if (slots_.empty()) return EMPTY;
    const std::uint64_t hash = hash_of(text);
    for (std::size_t i = hash & mask(); slots_[i].pos != EMPTY; i = (i + 1) & mask())
      if (slots_[i].hash == hash && text_of(slots_[i]) == text) return slots_[i].pos;
    return EMPTY;
  }

  // Stores the first `len` bytes of key `pos` unless that text is present;
  // returns the position stored for it.
  std::uint32_t insert(std::uint32_t pos, std::uint32_t len) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const std::string_view text = std::string_view(keys_[pos]).substr(0, len);
    const std::uint64_t hash = hash_of(text);
    std::size_t i = hash & mask();
    for (; slots_[i].pos != EMPTY; i = (i + 1) & mask())
      if (slots_[i].hash == hash && text_of(slots_[i]) == text) return slots_[i].pos;
    slots_[i] = {hash, pos, len};
    ++count_;
    return pos;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t pos = EMPTY;
    std::uint32_t len = 0;
  };

  static std::uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }
  std::size_t mask() const { return slots_.size() - 1; }
  std::string_view text_of(const Slot& slot) const { return std::string_view(keys_[slot.pos]).substr(0, slot.len); }

  void rehash(std::size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.pos == EMPTY) continue;
      std::size_t i = slot.hash & mask();
      while (slots_[i].pos != EMPTY) i = (i + 1) & mask();
      slots_[i] = slot;
    }
  }

  const std::vector<std::string>& keys_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// Names to file indexes. Keys keep the place of their first entry; a key
// entered again maps to the later file.
class NameMap {
 public:
  explicit NameMap(std::size_t expected_keys) : index_(keys_), dotted_(keys_) {
    index_.reserve(expected_keys);
    keys_.reserve(expected_keys);
    files_.reserve(expected_keys);
  }

  void enter(const std::string& key, std::size_t file) {
    const std::uint32_t found = index_.find(key);
    if (found != PrefixIndex::EMPTY) {
      files_[found] = file;
      return;
    }
    const auto pos = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(key);
    files_.push_back(file);
    index_.insert(pos, static_cast<std::uint32_t>(key.size()));
  }

  std::optional<std::size_t> find(std::string_view key) const {
    const std::uint32_t pos = index_.find(key);
    if (pos == PrefixIndex::EMPTY) return std::nullopt;
    return files_[pos];
  }

  // The file of the first key, in map order, that begins with `target`
  // followed by a dot. A key begins so exactly when `target` is its text
  // before one of its dots, so every such text of every key is indexed once,
  // keeping the first key in map order that has it.
  std::optional<std::size_t> find_first_dotted(std::string_view target) {
    if (!dotted_built_) build_dotted_index();
    const std::uint32_t pos = dotted_.find(target);
    if (pos == PrefixIndex::EMPTY) return std::nullopt;
    return files_[pos];
  }

 private:
  void build_dotted_index() {
    dotted_built_ = true;
    dotted_.reserve(keys_.size());
    for (std::size_t pos = 0; pos < keys_.size(); ++pos) {
      const std::string& key = keys_[pos];
      for (std::size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', dot + 1))
        dotted_.insert(static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(dot));
    }
  }

  std::vector<std::string> keys_;   // by map position
  std::vector<std::size_t> files_;  // by map position
  PrefixIndex index_;               // whole keys
  PrefixIndex dotted_;              // each key's text before each of its dots
  bool dotted_built_ = false;
};

// Distinct texts in order of first appearance, each with its own record.
template <typename T>
class FirstSeen {
 public:
  T& at(const std::string& key) {
    const auto [it, added] = index_.try_emplace(key, entries_.size());
    if (added) entries_.emplace_back(key, T{});
    return entries_[it->second].second;
  }
  const std::vector<std::pair<std::string, T>>& entries() const { return entries_; }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::pair<std::string, T>> entries_;
};

// Writes one JSON array item by item, in the form dump_api gives, until
// close().
class ArrayText {
 public:
  explicit ArrayText(std::string& out) : out_(out) { out_.push_back('['); }
  ArrayText(const ArrayText&) = delete;
  ArrayText& operator=(const ArrayText&) = delete;

  // Where the next item is to be written.
  std::string& next() {
    if (count_++ > 0) out_ += ", ";
    return out_;
  }
  std::size_t count() const { return count_; }
  void close() { out_.push_back(']'); }

 private:
  std::string& out_;
  std::size_t count_ = 0;
};

// Writes one JSON object member by member, in the form dump_api gives.
class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectText() { out_.push_back('}'); }
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;

  ObjectText& text(const char* name, std::string_view value) {
    key(name);
    append_json_text(out_, value);
    return *this;
  }
  ObjectText& number(const char* name, std::int64_t value) {
    key(name);
    out_ += std::to_string(value);
    return *this;
  }
  ObjectText& yes(const char* name) {
    key(name);
    out_ += "true";
    return *this;
  }
  ObjectText& texts(const char* name, const std::vector<std::string>& values) {
    key(name);
    ArrayText list(out_);
    for (const auto& v : values) append_json_text(list.next(), v);
    list.close();
    return *this;
  }

 private:
  void key(const char* name) {
    if (!first_) out_ += ", ";
    first_ = false;
    append_json_text(out_, name);
    out_ += ": ";
  }

  std::string& out_;
  bool first_ = true;
};

void file_node(std::string& out, const GraphFile& file, const std::string& id, const std::vector<std::string>& tags) {
  const std::string_view name = last_segment(file.path);
  const std::string ext = file_extension(std::string(name));
  const bool office = ext == "pdf" || ext == "docx" || ext == "pptx";
  ObjectText(out)
      .text("id", id)
      .text("name", name)
      .text("filename", name)
      .text("path", file.path)
      .text("file_type", ext)
      .text("type", ext)
      .number("size", file.size)
      .number("val", std::min<std::int64_t>(5 + std::max<std::int64_t>(file.size, 0) / 1024, 25))
      .number("group", office ? 2 : 1)
      .texts("tags", tags)
      .yes("is_file");
}

void extra_node(std::string& out, const std::string& id, const std::string& name, const char* kind, const char* color,
                std::int64_t val, const char* flag, std::int64_t count) {
  ObjectText(out)
      .text("id", id)
      .text("name", name)
      .text("path", "")
      .text("type", kind)
      .text("file_type", kind)
      .text("color", color)
      .number("val", val)
      .yes(flag)
      .number("count", count)
      .number("group", 3);
}

void link(std::string& out, const std::string& source, const std::string& target, const char* type) {
  ObjectText(out).text("source", source).text("target", target).text("type", type);
}

}  // namespace

bool is_graph_note(std::string_view file_name) {
  return file_name.ends_with(".md") || file_name.ends_with(".txt");
}

KnowledgeGraph build_knowledge_graph(const std::vector<GraphFile>& files, const NoteReader& read_note,
                                     GraphOptions options) {
  const NoteScanner scan = [&read_note](const GraphFile& file) {
    const std::string text = read_note(file);
    return NoteScan{extract_tags(text), extract_wikilinks(text)};
  };
  return build_knowledge_graph(files, scan, options);
}

KnowledgeGraph build_knowledge_graph(const std::vector<GraphFile>& files, const NoteScanner& scan_note,
                                     GraphOptions options) {
  std::vector<std::string> ids;
  ids.reserve(files.size());
  NameMap node_map(files.size() * 3);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& rel = files[i].path;
    ids.push_back("file_" + rel);
    const std::string name(last_segment(rel));
    node_map.enter(name, i);
    node_map.enter(rel, i);
    node_map.enter(file_stem(name), i);
  }

  // Pass 2: tags and link targets of the notes, in file order.
  struct Note {
    std::size_t file;
    std::vector<std::string> targets;
  };
  std::vector<Note> notes;
  std::vector<std::vector<std::string>> file_tags(files.size());
  FirstSeen<std::vector<std::size_t>> tag_names;  // tag -> notes carrying it, in note order
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!is_graph_note(last_segment(files[i].path))) continue;
    NoteScan scan = scan_note(files[i]);
    file_tags[i] = std::move(scan.tags);
    for (const auto& tag : file_tags[i]) tag_names.at(tag).push_back(i);
    notes.push_back({i, std::move(scan.links)});
  }

  KnowledgeGraph g;
  ArrayText nodes(g.nodes);
  ArrayText links(g.links);
  for (std::size_t i = 0; i < files.size(); ++i) file_node(nodes.next(), files[i], ids[i], file_tags[i]);

  // Resolution and wiki links.
  std::unordered_set<std::uint64_t> resolved_pairs;
  std::string probe;                                  // target with ".md" appended, reused
  FirstSeen<std::vector<std::size_t>> dangling_used;  // target -> notes naming it
  for (const auto& note : notes) {
    for (const auto& target : note.targets) {
      std::optional<std::size_t> to = node_map.find(target);
      if (!to) {
        probe.assign(target).append(".md");
        to = node_map.find(probe);
      }
      if (!to) to = node_map.find_first_dotted(target);
      if (!to) {
        dangling_used.at(target).push_back(note.file);  // a note's targets are distinct
        continue;
      }
      if (*to == note.file) continue;
      const std::uint64_t a = std::min(*to, note.file), b = std::max(*to, note.file);
      if (resolved_pairs.insert(a << 32 | b).second) link(links.next(), ids[note.file], ids[*to], "wikilink");
    }
  }

  if (options.show_tags) {
    for (const auto& [tag, carriers] : tag_names.entries()) {
      const auto count = static_cast<std::int64_t>(carriers.size());
      const std::string id = "tag:" + tag;
      extra_node(nodes.next(), id, tag, "tag", TAG_COLOR, std::clamp<std::int64_t>(4 + 2 * count, 5, 14), "is_tag",
                 count);
      for (const std::size_t file : carriers) link(links.next(), ids[file], id, "tag");
    }
  }
  if (options.show_dangling) {
    for (const auto& [target, namers] : dangling_used.entries()) {
      const std::string id = "dangling:" + target;
      extra_node(nodes.next(), id, target, "dangling", DANGLING_COLOR, 5, "is_dangling",
                 static_cast<std::int64_t>(namers.size()));
      for (const std::size_t file : namers) link(links.next(), ids[file], id, "dangling");
    }
  }

  g.node_count = nodes.count();
  g.link_count = links.count();
  nodes.close();
  links.close();
  g.stats["files"] = files.size();
  g.stats["nodes"] = g.node_count;
  g.stats["links"] = g.link_count;
  g.stats["tags"] = tag_names.entries().size();
  g.stats["dangling"] = dangling_used.entries().size();
  return g;
}

std::string graph_answer(const KnowledgeGraph& g) {
  std::string out;
  out.reserve(g.nodes.size() + g.links.size() + 256);
  out += "{\"success\": true, \"nodes\": ";
  out += g.nodes;
  out += ", \"links\": ";
  out += g.links;
  out += ", \"stats\": ";
  out += dump_api(g.stats);
  out += '}';
  return out;
}

}  // namespace nd
