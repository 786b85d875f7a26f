// Successor lists and indegrees of the memory dependencies.
#include "orv_codegen/exchange/optimize.hpp"
#include "orv_support/fatal.hpp"

namespace orv_codegen::exchange {

// Turns ordered pairs into adjacency form: each pair adds one successor entry and one indegree,
// and an index that appears in no pair keeps an empty list and indegree 0.
DependencyGraph dependency_graph(const DependencySet& pairs, std::uint64_t count) {
  DependencyGraph graph;
  graph.successors.resize(count);
  graph.indegrees.assign(count, 0);
  for (const auto& [before, after] : pairs) {
    orv_support::at(graph.successors, before).push_back(after);
    ++orv_support::at(graph.indegrees, after);
  }
  return graph;
}

}  // namespace orv_codegen::exchange
