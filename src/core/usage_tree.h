// Where a folder's space goes, folder by folder: a walk on the measuring pool
// (its file system only, links not followed, hard links once, mounts inside not
// entered) that keeps one node per folder, its files summed into it. The tree
// grows while the walk runs and may be read at any time from any thread, without
// locks, so a chart can draw the first picture at once and fill in: it takes a
// snapshot of the folder it shows on a timer, and skips redrawing while the
// tree's changes() stay the same.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace usage_tree {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;
inline constexpr NodeId kRoot = 0;

// Marks of a node.
inline constexpr std::uint8_t kUnreadable = 1;  // the folder itself could not be read
inline constexpr std::uint8_t kIncomplete = 2;  // something in it or below was not read

// Nodes are only ever added; a node's name and parent never change, its figures
// only grow while the walk runs.
class Tree {
  public:
    explicit Tree(std::string root_path);
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const std::string& root_path() const { return m_root_path; }
    std::size_t size() const { return m_published.load(std::memory_order_acquire); }
    const std::string& name(NodeId id) const { return node(id).name; }  // "" for the root
    NodeId parent(NodeId id) const { return node(id).parent; }
    // The folder's own blocks, its files' and everything below it read so far.
    std::int64_t bytes(NodeId id) const { return node(id).bytes.load(std::memory_order_relaxed); }
    // The folder's own blocks and its files'.
    std::int64_t own_bytes(NodeId id) const { return node(id).own.load(std::memory_order_relaxed); }
    std::uint8_t flags(NodeId id) const { return node(id).flags.load(std::memory_order_relaxed); }
    // The subfolders, newest first; kNoNode ends the list.
    NodeId first_child(NodeId id) const { return node(id).first_child.load(std::memory_order_acquire); }
    NodeId next_sibling(NodeId id) const { return node(id).next_sibling.load(std::memory_order_acquire); }
    std::vector<NodeId> children(NodeId id) const;
    // The root path and the names down to the node.
    std::string path(NodeId id) const;
    // The node at `path` below the root ("" is the root), kNoNode when there is none.
    NodeId find(const std::string& relative) const;
    // Grows with every change, so a reader can tell that nothing changed since it looked.
    std::uint64_t changes() const { return m_changes.load(std::memory_order_acquire); }

    // Writers (the walk).
    NodeId add(NodeId parent, const char* name, std::int64_t own_bytes);
    void add_read(NodeId id, std::int64_t files, std::int64_t subfolders);
    void mark(NodeId id, std::uint8_t flag);

  private:
    struct Node {
        std::string name;
        NodeId parent = kNoNode;
        std::atomic<NodeId> first_child{kNoNode};
        std::atomic<NodeId> next_sibling{kNoNode};
        std::atomic<std::int64_t> bytes{0};
        std::atomic<std::int64_t> own{0};
        std::atomic<std::uint8_t> flags{0};
    };
    // Segment k holds 2^(k + kFirstBits) nodes, so nodes never move.
    static constexpr unsigned kFirstBits = 8;
    static constexpr unsigned kSegments = 32 - kFirstBits;
    const Node& node(NodeId id) const;
    Node& slot(NodeId id);

    std::string m_root_path;
    std::atomic<Node*> m_segments[kSegments] = {};
    std::atomic<NodeId> m_next{0};
    std::atomic<std::size_t> m_published{0};
    std::atomic<std::uint64_t> m_changes{0};
};

enum class State { Running, Done, Cancelled, OutOfTime, Failed };

// A walk and its tree, shared by whoever started it and the threads that walk.
class Walk {
  public:
    const Tree& tree() const { return m_tree; }
    State state() const;
    bool finished() const { return state() != State::Running; }
    int error() const;  // errno of opening the folder when Failed
    // Asks the walk to stop; what it has read stays.
    void cancel() { m_stop.store(true); }
    // Waits until the walk is finished or `seconds` have passed; true when finished.
    bool wait_for(double seconds) const;
    // Stops waiting for a walk held up by a file system that does not answer: it is
    // out of time now, and whatever it still finds goes into the tree unseen.
    void give_up();

    explicit Walk(std::string root_path) : m_tree(std::move(root_path)) {}
    void run(double deadline_seconds, const std::atomic<bool>* cancel);

  private:
    Tree m_tree;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_m;
    mutable std::condition_variable m_cv;
    State m_state = State::Running;
    int m_error = 0;
};

// Starts walking `path` on a thread of its own and returns at once. `deadline_seconds`
// 0: none. `cancel` may be null and must outlive the walk (see Walk::finished).
std::shared_ptr<Walk> start(const std::string& path, double deadline_seconds,
                            const std::atomic<bool>* cancel);
// The same, waiting until it is finished; a walk held up past its deadline by a
// file system that does not answer is left to finish on its own and reported out of time.
std::shared_ptr<Walk> run(const std::string& path, double deadline_seconds, const std::atomic<bool>* cancel);

// A copy of a shown folder and the levels below it, with plain figures: what a
// chart draws from. Each item's children follow it as one run, biggest first, and
// an item's bytes are at least its own and its children's together.
struct Snapshot {
    struct Item {
        NodeId id = kNoNode;
        std::string name;
        std::int64_t bytes = 0;
        std::int64_t own_bytes = 0;
        std::uint8_t flags = 0;
        std::uint32_t parent = 0;  // index of the parent item; items[0] has none
        std::uint32_t first = 0;   // index of the first child item
        std::uint32_t count = 0;   // number of child items
        int level = 0;             // 0: the shown folder
    };
    std::string path;  // of the shown folder
    std::vector<Item> items;
    bool finished = false;  // the walk is over: the figures are final
    std::uint64_t changes = 0;
};
// `levels` below the shown folder; an empty snapshot when `shown` is not in the tree.
Snapshot snapshot(const Tree& tree, NodeId shown, int levels, bool finished = false);

}  // namespace usage_tree
