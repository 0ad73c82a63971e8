#ifndef TESSEL_GRAPH_H
#define TESSEL_GRAPH_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>

#include <utility>

namespace Tessel {

// A directed graph; an edge from A to B means that A depends on B. sort()
// places every node after the nodes it points at and stops at the first cycle.
// The walk keeps its own stack, so a long dependency chain cannot exhaust the
// thread's stack.
template <typename T>
class Graph
{
public:
    void addNode(const T &node) { m_graph.insert(node, QSet<T>()); }

    void addEdge(const T &node, const T &target) { m_graph[node].insert(target); }

    void addEdges(const T &node, const QList<T> &targets)
    {
        for (const T &target : targets)
            addEdge(node, target);
    }

    QList<T> edges(const T &node) const { return m_graph.value(node).values(); }

    QList<T> sort() const
    {
        QList<T> result;
        QSet<T> visited;
        QSet<T> placed;
        m_hasCycle = false;
        m_cyclicNodes = std::make_pair(T(), T());
        const QList<T> nodes = m_graph.keys();
        for (const T &node : nodes) {
            visit(node, &result, &visited, &placed);
            if (m_hasCycle)
                break;
        }
        return result;
    }

    bool hasCycle() const { return m_hasCycle; }
    std::pair<T, T> cyclicNodes() const { return m_cyclicNodes; }

private:
    // Depth first: a node is placed once all its edges have been.
    void visit(const T &start, QList<T> *sorted, QSet<T> *visited, QSet<T> *placed) const
    {
        struct Frame
        {
            T node;
            QList<T> edges;
            qsizetype next = 0;
        };
        QList<Frame> stack;

        const auto enter = [&](const T &node) {
            if (visited->contains(node)) {
                if (!placed->contains(node)) {
                    m_hasCycle = true;
                    m_cyclicNodes.second = node;
                }
                return;
            }
            visited->insert(node);
            m_cyclicNodes.first = node;
            stack.append(Frame { node, edges(node), 0 });
        };

        enter(start);
        while (!stack.isEmpty() && !m_hasCycle) {
            Frame &frame = stack.last();
            if (frame.next < frame.edges.size()) {
                const T target = frame.edges.at(frame.next++);
                enter(target);
                continue;
            }
            placed->insert(frame.node);
            sorted->append(frame.node);
            stack.removeLast();
        }
    }

    mutable bool m_hasCycle = false;
    QHash<T, QSet<T>> m_graph;
    mutable std::pair<T, T> m_cyclicNodes;
};

} // namespace Tessel

#endif // TESSEL_GRAPH_H
