// GET /api/graph/data: the knowledge graph of the vault, walked anew; notes
// whose identity key is unchanged are not read again.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "endpoints/endpoints.h"
#include "endpoints/index_access.h"
#include "endpoints/request_context.h"
#include "graph/knowledge_graph.h"
#include "http/handler.h"
#include "parser/extract_file_content.h"
#include "vault/vault_walk.h"

namespace nd {

void endpoints::graph_data(HttpRequest& h) {
  GraphOptions options;
  options.show_tags = h.query_value("tags") != "0";
  options.show_dangling = h.query_value("dangling") != "0";

  const std::string& vault = request_vault(h);
  std::vector<GraphFile> files;
  // A dangling link is a node of its own size, as the listing shows it.
  for (auto& f : measured_listed_files(vault)) files.push_back({std::move(f.path), f.stat.size});
  // Notes are read ahead on the worker pool; the graph takes them in file order.
  std::vector<std::string> note_paths;
  for (const auto& f : files)
    if (is_graph_note(f.path)) note_paths.push_back(f.path);
  const auto notes = request_index(h)->derived_all(note_paths);
  std::size_t next_note = 0;
  KnowledgeGraph g = build_knowledge_graph(
      files,
      [&](const GraphFile&) {
        return NoteScan{notes[next_note]->tags, notes[next_note++]->links};
      },
      options);

  h.send_json_text(graph_answer(g));
}

}  // namespace nd
