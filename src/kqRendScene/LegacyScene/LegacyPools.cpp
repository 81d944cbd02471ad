/*
 * Frees an atlas's node quadtree with an explicit stack instead of recursion, and gives a log
 * record its starting values.
 */
#include "kqRendScene/LegacyScene/LegacyPools.h"

#include "kq_t/TCont.h"

#include <vector>

void _YQTextureAtlas::FreeNodes() {
    if (!root) return;
    // (node, next child to visit); children are freed before their parent.
    std::vector<std::pair<_Node*, int>> stack;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
        auto& [n, next] = stack.back();
        if (next < 4) {
            // The counter advances before the push, because growing the stack can leave n and next
            // dangling.
            _Node* c = n->children[next++];
            if (c) stack.emplace_back(c, 0);
            continue;
        }
        _Node* done = n;
        stack.pop_back();
        // The parent's counter is already one past this child: at 3, slot 2 is cleared.
        if (!stack.empty()) stack.back().first->children[stack.back().second - 1] = nullptr;
        TCont::Free(done);
    }
    root = nullptr;
}

void InitRendererLogRecord(RendererLogRecord& r) {
    r.flag = 1;
    for (std::int64_t& s : r.slots) s = -1;
    r.words[0] = 40;
    r.words[1] = 1073741824u;
    for (TLogStream& l : r.logs) {
        l.Reset();
        l.SetCallbackOutput(false);
    }
    r.limits[0] = 1500;
    r.limits[1] = 14;
}
