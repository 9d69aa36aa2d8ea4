// The knowledge graph of a vault, built from its walked files and the text of
// its notes: file nodes, wiki links between them, tag nodes and dangling nodes
// for link targets that name no file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace nd {

// One walked file, in walk order.
struct GraphFile {
  std::string path;       // vault-relative, "/"-separated
  std::int64_t size = 0;  // bytes
};

struct GraphOptions {
  bool show_tags = true;      // tag nodes and tag links
  bool show_dangling = true;  // dangling nodes and dangling links
};

// The text of a note (called once per note, in file order).
using NoteReader = std::function<std::string(const GraphFile&)>;

// What the graph takes from a note: its tags and wiki-link targets, as
// extract_tags and extract_wikilinks give them.
struct NoteScan {
  std::vector<std::string> tags;
  std::vector<std::string> links;
};
using NoteScanner = std::function<NoteScan(const GraphFile&)>;

// Nodes and links come as the JSON text of their arrays, written as
// dump_api writes: a large graph's answer never exists as a tree of values.
struct KnowledgeGraph {
  std::string nodes;  // file nodes, then tag nodes, then dangling nodes
  std::string links;  // wiki links, then tag links, then dangling links
  std::size_t node_count = 0;
  std::size_t link_count = 0;
  Json stats = Json::object();  // files, nodes, links, tags, dangling
};

// True for names read for tags and links: ending in ".md" or ".txt", exactly
// so in lower case.
bool is_graph_note(std::string_view file_name);

// Builds the graph of `files`. Names resolve to files through the name map
// (file name, relative path, name without extension; later files win a
// shared name, keys keep their first place): a target resolves as itself,
// else with ".md" appended, else to the first key in map order that begins
// with the target and a dot. Self-links are dropped and each unordered pair
// of nodes is linked once, in the direction of the note read first. The
// statistics count tags and dangling targets also when their nodes are off.
KnowledgeGraph build_knowledge_graph(const std::vector<GraphFile>& files, const NoteReader& read_note,
                                     GraphOptions options = {});

// The same graph from notes already scanned (called once per note, in file
// order).
KnowledgeGraph build_knowledge_graph(const std::vector<GraphFile>& files, const NoteScanner& scan_note,
                                     GraphOptions options = {});

// The answer of the graph endpoint: the success envelope with the nodes, the
// links and the statistics of `g`, as dump_api would write it.
std::string graph_answer(const KnowledgeGraph& g);

}  // namespace nd
