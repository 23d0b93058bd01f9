/*
 * Builds a tree of folder sizes while a scanner walks the disk, and copies parts of it out for
 * drawing. Walk::run gives the scanner a TreeSink, whose callbacks add nodes, sum bytes up to the
 * root and flag what was not read, while readers follow the same nodes through atomics. A walk's
 * state and error sit behind its mutex, and wait_for sleeps until they change. start runs the walk
 * on a detached thread that shares ownership of it, run also waits for the end, and snapshot turns
 * moving figures into a sorted copy that adds up.
 */
#include "core/usage_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/paths.h"
#include "core/scanner.h"

namespace usage_tree {

namespace {

// Hands what the walk finds to the tree; a tag is a node id.
class TreeSink : public scanner::FolderSink {
  public:
    explicit TreeSink(Tree& t) : m_tree(t) {}
    uint32_t subfolder(uint32_t parent, const char* name, int64_t own_bytes) override {
        return m_tree.add(parent, name, own_bytes);
    }
    void folder_read(uint32_t folder, int64_t files, int64_t subfolders) override {
        m_tree.add_read(folder, files, subfolders);
    }
    void unreadable(uint32_t folder) override { m_tree.mark(folder, kUnreadable); }
    void cut(uint32_t folder) override { m_tree.mark(folder, kIncomplete); }

  private:
    Tree& m_tree;
};

}  // namespace

// The root takes id 0, so the counter starts at 1. The root's parent stays kNoNode, which is what
// ends every climb towards the top.
Tree::Tree(std::string root_path) : m_root_path(std::move(root_path)) {
    m_next.store(1);
    slot(kRoot);  // allocates the first segment
    m_published.store(1);
}

Tree::~Tree() {
    for (auto& s : m_segments) delete[] s.load();
}

// Adding 256 to the id makes its highest set bit name the segment and the remaining bits the place
// in it. Id 1000 gives 1256, whose bit width is 11, so it lies in segment 2 at 1256 - 1024 = 232.
// A missing segment is allocated here, so writers can ask for an id that was just handed out.
Tree::Node& Tree::slot(NodeId id) {
    uint64_t j = static_cast<uint64_t>(id) + (1u << kFirstBits);
    unsigned seg = static_cast<unsigned>(std::bit_width(j)) - 1 - kFirstBits;
    Node* nodes = m_segments[seg].load(std::memory_order_acquire);
    if (!nodes) {
        auto* made = new Node[std::size_t{1} << (seg + kFirstBits)];
        // Two threads may both find the segment missing. The exchange lets one of them install its
        // array, and a failed exchange loads the winner's pointer into `nodes`.
        if (m_segments[seg].compare_exchange_strong(nodes, made, std::memory_order_acq_rel))
            nodes = made;
        else
            delete[] made;  // another thread was first; `nodes` is its segment
    }
    return nodes[j - (uint64_t{1} << (seg + kFirstBits))];
}

// The same arithmetic as slot() but without allocating: the id must be the root or one reached
// through the links, never kNoNode.
const Tree::Node& Tree::node(NodeId id) const {
    uint64_t j = static_cast<uint64_t>(id) + (1u << kFirstBits);
    unsigned seg = static_cast<unsigned>(std::bit_width(j)) - 1 - kFirstBits;
    return m_segments[seg].load(std::memory_order_acquire)[j - (uint64_t{1} << (seg + kFirstBits))];
}

// own_bytes goes into the new node alone. The ancestors' totals are left as they are; the
// `subfolders` figure of add_read is what carries such bytes upwards.
NodeId Tree::add(NodeId parent, const char* name, std::int64_t own_bytes) {
    NodeId id = m_next.fetch_add(1, std::memory_order_relaxed);
    if (id == kNoNode) std::terminate();  // four thousand million folders
    Node& n = slot(id);
    n.name = name;
    n.parent = parent;
    n.bytes.store(own_bytes, std::memory_order_relaxed);
    n.own.store(own_bytes, std::memory_order_relaxed);
    // Published by linking it in: a reader that finds it sees it whole.
    Node& p = slot(parent);
    NodeId head = p.first_child.load(std::memory_order_relaxed);
    // A failed exchange reloads `head` with the current first child, so the sibling link has to be
    // set again before each try. Setting it once would drop nodes that other threads linked in
    // meanwhile.
    do {
        n.next_sibling.store(head, std::memory_order_relaxed);
    } while (
        !p.first_child.compare_exchange_weak(head, id, std::memory_order_release, std::memory_order_relaxed));
    m_published.fetch_add(1, std::memory_order_release);
    return id;
}

// `files` counts as the folder's own, while both figures go into the totals from the folder up to
// the root. With files 4096 and subfolders 8192, own grows by 4096 and the bytes of the folder and
// of each ancestor by 12288.
void Tree::add_read(NodeId id, std::int64_t files, std::int64_t subfolders) {
    Node& n = slot(id);
    if (files) n.own.fetch_add(files, std::memory_order_relaxed);
    if (std::int64_t all = files + subfolders) {
        for (NodeId at = id; at != kNoNode; at = slot(at).parent)
            slot(at).bytes.fetch_add(all, std::memory_order_relaxed);
    }
    // Raised after the figures and with release order, so a reader that sees the new count also
    // sees the figures behind it.
    m_changes.fetch_add(1, std::memory_order_release);
}

// The node gets the given flag and kIncomplete; its ancestors get only kIncomplete, since they
// could be read themselves.
void Tree::mark(NodeId id, std::uint8_t flag) {
    slot(id).flags.fetch_or(flag | kIncomplete, std::memory_order_relaxed);
    for (NodeId at = slot(id).parent; at != kNoNode; at = slot(at).parent) {
        // An ancestor that already has the flag was marked by a climb that goes on to the root
        // itself, so this one can stop.
        if (slot(at).flags.fetch_or(kIncomplete, std::memory_order_relaxed) & kIncomplete) break;
    }
    m_changes.fetch_add(1, std::memory_order_release);
}

std::vector<NodeId> Tree::children(NodeId id) const {
    std::vector<NodeId> out;
    for (NodeId c = first_child(id); c != kNoNode; c = next_sibling(c)) out.push_back(c);
    return out;
}

// Names are collected from the node upwards and joined in reverse. The slash test keeps a root of
// "/" from giving "//usr".
std::string Tree::path(NodeId id) const {
    std::vector<NodeId> chain;
    for (NodeId at = id; at != kRoot && at != kNoNode; at = parent(at)) chain.push_back(at);
    std::string p = m_root_path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!p.ends_with('/')) p += '/';
        p += name(*it);
    }
    return p;
}

// Empty parts are skipped, so "usr//lib/" finds the same node as "usr/lib". Names must match
// exactly, and the first part without a match ends the search with kNoNode.
NodeId Tree::find(const std::string& relative) const {
    NodeId at = kRoot;
    std::size_t pos = 0;
    while (pos < relative.size() && at != kNoNode) {
        std::size_t slash = relative.find('/', pos);
        if (slash == std::string::npos) slash = relative.size();
        if (slash > pos) {
            std::string_view part(relative.data() + pos, slash - pos);
            NodeId found = kNoNode;
            for (NodeId c = first_child(at); c != kNoNode; c = next_sibling(c))
                if (name(c) == part) {
                    found = c;
                    break;
                }
            at = found;
        }
        pos = slash + 1;
    }
    return at;
}

// ---- The walk -------------------------------------------------------------------------

State Walk::state() const {
    std::lock_guard<std::mutex> lock(m_m);
    return m_state;
}

int Walk::error() const {
    std::lock_guard<std::mutex> lock(m_m);
    return m_error;
}

// The result is the state at the end of the wait, so a walk that finishes just as the time runs
// out still counts as finished.
bool Walk::wait_for(double seconds) const {
    std::unique_lock<std::mutex> lock(m_m);
    return m_cv.wait_for(lock, std::chrono::microseconds(static_cast<long long>(seconds * 1e6)),
                         [&] { return m_state != State::Running; });
}

void Walk::run(double deadline_seconds, const std::atomic<bool>* cancel) {
    auto begun = std::chrono::steady_clock::now();
    // The walked folder's own blocks first, so that the first picture has them.
    struct stat st {};
    // st_blocks counts units of 512 bytes: 8 blocks are 4096 bytes. When stat fails the root just
    // starts without them.
    if (stat(to_scan_path(m_tree.root_path()).c_str(), &st) == 0)
        m_tree.add_read(kRoot, static_cast<std::int64_t>(st.st_blocks) * 512, 0);
    TreeSink sink(m_tree);
    scanner::Measure top;
    int error = 0;
    bool ok = scanner::walk_folders(m_tree.root_path(), sink, deadline_seconds, cancel, &m_stop, top, error);
    bool late =
        deadline_seconds > 0 && std::chrono::steady_clock::now() - begun >
                                    std::chrono::microseconds(static_cast<long long>(deadline_seconds * 1e6));
    bool stopped = m_stop.load() || (cancel && cancel->load());
    std::lock_guard<std::mutex> lock(m_m);
    // give_up() may have settled the state while the scanner was held up, and that verdict stays.
    if (m_state == State::Running) {
        if (!ok) {
            m_state = State::Failed;
            m_error = error;
        } else if (top.complete || !(stopped || late)) {
            // A complete walk is Done even if a stop or the deadline came at the last moment. So
            // is an incomplete one that was neither stopped nor late.
            m_state = State::Done;
        } else {
            m_state = stopped ? State::Cancelled : State::OutOfTime;
        }
    }
    m_cv.notify_all();
}

// The stop flag is set before the lock is taken, so the scanner is told whatever the state is.
// Marking the root lets readers see that its figures are not whole.
void Walk::give_up() {
    m_stop.store(true);
    std::lock_guard<std::mutex> lock(m_m);
    if (m_state != State::Running) return;
    m_state = State::OutOfTime;
    m_tree.mark(kRoot, kIncomplete);
    m_cv.notify_all();
}

std::shared_ptr<Walk> start(const std::string& path, double deadline_seconds,
                            const std::atomic<bool>* cancel) {
    auto walk = std::make_shared<Walk>(path);
    try {
        std::thread([walk, deadline_seconds, cancel] { walk->run(deadline_seconds, cancel); }).detach();
    } catch (const std::system_error&) {
        // In this case start() returns only after the walk is over.
        walk->run(deadline_seconds, cancel);  // no thread to be had: walk here
    }
    return walk;
}

std::shared_ptr<Walk> run(const std::string& path, double deadline_seconds, const std::atomic<bool>* cancel) {
    std::shared_ptr<Walk> walk = start(path, deadline_seconds, cancel);
    if (deadline_seconds <= 0) {
        // The hour is only how often the loop wakes; without a deadline there is no limit.
        while (!walk->wait_for(3600)) {
        }
        return walk;
    }
    // The walk stops itself at the deadline; a call that hangs gets a moment more.
    if (!walk->wait_for(deadline_seconds + 1.0)) walk->give_up();
    return walk;
}

// ---- Snapshots ------------------------------------------------------------------------

Snapshot snapshot(const Tree& tree, NodeId shown, int levels, bool finished) {
    Snapshot s;
    if (shown == kNoNode) return s;
    // Read before the figures: whatever the walk adds during the copying then leaves this count
    // behind the tree's, and the next comparison asks for a new snapshot.
    s.changes = tree.changes();
    s.finished = finished;
    s.path = tree.path(shown);
    s.items.push_back(
        {shown, tree.name(shown), tree.bytes(shown), tree.own_bytes(shown), tree.flags(shown), 0, 0, 0, 0});
    // `items` is both the result and the queue, so levels come out in order. Items are reached by
    // index because push_back may move the whole array.
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        if (s.items[i].level >= levels) continue;
        auto first = static_cast<std::uint32_t>(s.items.size());
        const NodeId id = s.items[i].id;
        const int level = s.items[i].level + 1;
        for (NodeId c = tree.first_child(id); c != kNoNode; c = tree.next_sibling(c))
            s.items.push_back({c, tree.name(c), tree.bytes(c), tree.own_bytes(c), tree.flags(c),
                               static_cast<std::uint32_t>(i), 0, 0, level});
        // Sorted before any child of this run is expanded, while no index points into it yet.
        // Names break ties, so equal folders do not swap places between snapshots.
        std::sort(s.items.begin() + first, s.items.end(),
                  [](const Snapshot::Item& a, const Snapshot::Item& b) {
                      if (a.bytes != b.bytes) return a.bytes > b.bytes;
                      return a.name < b.name;
                  });
        s.items[i].first = first;
        s.items[i].count = static_cast<std::uint32_t>(s.items.size()) - first;
    }
    // Figures read one after another while the walk adds to them: make each item
    // hold at least what its parts hold.
    for (std::size_t i = s.items.size(); i-- > 0;) {
        Snapshot::Item& it = s.items[i];
        // Children lie behind their parent, so going backwards they are already corrected. With 10
        // own bytes and children of 30 and 25, a total read as 60 becomes 65.
        std::int64_t parts = it.own_bytes;
        for (std::uint32_t k = 0; k < it.count; ++k) parts += s.items[it.first + k].bytes;
        it.bytes = std::max(it.bytes, parts);
    }
    // Raised totals may have upset the order. An item takes its `first` and `count` along when it
    // moves, so its own run stays valid, but its children's `parent` index does not; the last loop
    // sets those again.
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        const Snapshot::Item& it = s.items[i];
        std::stable_sort(s.items.begin() + it.first, s.items.begin() + it.first + it.count,
                         [](const Snapshot::Item& a, const Snapshot::Item& b) { return a.bytes > b.bytes; });
    }
    for (std::size_t i = 0; i < s.items.size(); ++i)
        for (std::uint32_t k = 0; k < s.items[i].count; ++k)
            s.items[s.items[i].first + k].parent = static_cast<std::uint32_t>(i);
    return s;
}

}  // namespace usage_tree
