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

// Builds objects member by member into reserved room: ordered objects grow by
// copying their members, which dominates large graphs otherwise.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(std::size_t members)
      : object_(Json::object()), members_(static_cast<Json::object_t::Container&>(object_.get_ref<Json::object_t&>())) {
    members_.reserve(members);
  }
  template <typename V>
  ObjectBuilder& add(const char* name, V&& value) {
    members_.emplace_back(name, Json(std::forward<V>(value)));
    return *this;
  }
  Json take() { return std::move(object_); }

 private:
  Json object_;
  Json::object_t::Container& members_;
};

Json file_node(const GraphFile& file, const std::string& id, std::vector<std::string> tags) {
  const std::string name(last_segment(file.path));
  const std::string ext = file_extension(name);
  Json tag_list = Json::array();
  for (auto& t : tags) tag_list.push_back(std::move(t));
  const bool office = ext == "pdf" || ext == "docx" || ext == "pptx";
  return ObjectBuilder(11)
      .add("id", id)
      .add("name", name)
      .add("filename", name)
      .add("path", file.path)
      .add("file_type", ext)
      .add("type", ext)
      .add("size", file.size)
      .add("val", std::min<std::int64_t>(5 + std::max<std::int64_t>(file.size, 0) / 1024, 25))
      .add("group", office ? 2 : 1)
      .add("tags", std::move(tag_list))
      .add("is_file", true)
      .take();
}

Json extra_node(const std::string& id, const std::string& name, const char* kind, const char* color, std::int64_t val,
                const char* flag, std::int64_t count) {
  return ObjectBuilder(10)
      .add("id", id)
      .add("name", name)
      .add("path", "")
      .add("type", kind)
      .add("file_type", kind)
      .add("color", color)
      .add("val", val)
      .add(flag, true)
      .add("count", count)
      .add("group", 3)
      .take();
}

Json link(const std::string& source, const std::string& target, const char* type) {
  return ObjectBuilder(3).add("source", source).add("target", target).add("type", type).take();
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
  g.nodes.get_ref<Json::array_t&>().reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    g.nodes.push_back(file_node(files[i], ids[i], std::move(file_tags[i])));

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
      if (resolved_pairs.insert(a << 32 | b).second) g.links.push_back(link(ids[note.file], ids[*to], "wikilink"));
    }
  }

  if (options.show_tags) {
    for (const auto& [tag, carriers] : tag_names.entries()) {
      const auto count = static_cast<std::int64_t>(carriers.size());
      const std::string id = "tag:" + tag;
      g.nodes.push_back(
          extra_node(id, tag, "tag", TAG_COLOR, std::clamp<std::int64_t>(4 + 2 * count, 5, 14), "is_tag", count));
      for (const std::size_t file : carriers) g.links.push_back(link(ids[file], id, "tag"));
    }
  }
  if (options.show_dangling) {
    for (const auto& [target, namers] : dangling_used.entries()) {
      const std::string id = "dangling:" + target;
      g.nodes.push_back(extra_node(id, target, "dangling", DANGLING_COLOR, 5, "is_dangling",
                                   static_cast<std::int64_t>(namers.size())));
      for (const std::size_t file : namers) g.links.push_back(link(ids[file], id, "dangling"));
    }
  }

  g.stats["files"] = files.size();
  g.stats["nodes"] = g.nodes.size();
  g.stats["links"] = g.links.size();
  g.stats["tags"] = tag_names.entries().size();
  g.stats["dangling"] = dangling_used.entries().size();
  return g;
}

}  // namespace nd
