// Small panel trees of a test's own, with handlers that record what reaches
// them, for the dispatch and focus tests.
#pragma once
#include <array>
#include <vector>

#include "menu/menu.h"

namespace menutest {

// What reached the recording handlers, in order.
struct Calls {
  struct Hit {
    const Panel* panel;
    uint16_t code;
    bool operator==(const Hit&) const = default;
  };
  std::vector<Hit> keys, events;
  std::vector<const Panel*> draws;
  uint16_t consumeKey = 0;  // a key that the recording OnKey consumes
};

inline Calls& calls() {
  static Calls c;
  return c;
}

inline void recordKey(const Panel* p, uint16_t* cell) {
  calls().keys.push_back({p, *cell});
  if (calls().consumeKey != 0 && *cell == calls().consumeKey) *cell = 0;
}
inline void recordEvent(const Panel* p, uint16_t* cell) { calls().events.push_back({p, *cell}); }
inline void recordDraw(const Panel* p) { calls().draws.push_back(p); }

struct ChildSpec {
  CgRect rect;
  uint32_t flags;
};

// A root over the screen with up to eight children in list order; every
// child records its keys, events and draws.
class Tree {
 public:
  static constexpr unsigned Max = 8;

  explicit Tree(const std::vector<ChildSpec>& specs, CgRect rootRect = {0, 0, 127, 159}) {
    calls() = Calls{};
    root.rect = rootRect;
    root.data = &focus;
    root.OnKey = PanelKeyHandler;
    root.OnEvent = PanelEventHandler;
    root.Draw = recordDraw;
    Panel* prev = nullptr;
    for (const ChildSpec& s : specs) {
      Panel& c = child[count++];
      c.rect = s.rect;
      c.flags = s.flags;
      c.parent = &root;
      c.prev = prev;
      c.OnKey = recordKey;
      c.OnEvent = recordEvent;
      c.Draw = recordDraw;
      if (prev != nullptr)
        prev->next = &c;
      else
        root.child = &c;
      prev = &c;
    }
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Index of the focused child, -1 for none.
  int focused() const {
    for (unsigned i = 0; i < count; ++i)
      if (focus == &child[i]) return static_cast<int>(i);
    return -1;
  }

  Panel root{};
  std::array<Panel, Max> child{};
  const Panel* focus = nullptr;
  unsigned count = 0;
};

}  // namespace menutest
