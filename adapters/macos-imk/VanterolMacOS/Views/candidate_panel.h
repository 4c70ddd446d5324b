// The floating candidate panel: one page of at most ten rows, segment chips
// above a separator, placed below the caret (above it when there is no room).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Generated/render_state.h"
#include "Platform/platform.h"

namespace vanterol_frontend {

struct CandidatePanelLayout {
  template <typename T>
  struct Page {
    std::vector<T> rows;
    std::size_t selected = 0;
  };

  // The page holding the (clamped) selection, and the selection within it.
  template <typename T>
  static Page<T> pageSlice(const std::vector<T>& items, std::int64_t selectedIndex,
                           std::int64_t pageSize) {
    const std::size_t size = pageSize < 2 ? 1 : static_cast<std::size_t>(pageSize);
    const std::size_t n = items.size();
    std::size_t sel = 0;
    if (n != 0) {
      sel = selectedIndex < 0 ? 0 : static_cast<std::size_t>(selectedIndex);
      if (sel > n - 1) sel = n - 1;
    }
    const std::size_t start = sel / size * size;
    const std::size_t end = start + size < n ? start + size : n;
    if (end <= start) return {};
    return {std::vector<T>(items.begin() + static_cast<std::ptrdiff_t>(start),
                           items.begin() + static_cast<std::ptrdiff_t>(end)),
            sel - start};
  }
};

class CandidatePanel {
 public:
  static constexpr double minPanelWidth = 180;
  static constexpr double maxPanelWidth = 360;
  static constexpr double rowHeight = 30;
  static constexpr double candidateSpacing = 2;
  static constexpr double topInset = 8;
  static constexpr double bottomInset = 8;
  static constexpr double romanRowHeight = 15;
  static constexpr std::int64_t pageSize = 10;

  explicit CandidatePanel(const platform::Platform& platform);

  // Rebuilds chips and rows and sizes the panel; never moves or shows it.
  void update(const MacosRenderState& state);
  // Places the panel at the caret line (screen coordinates) and orders it front.
  void show(const platform::Rect& caretLine);
  void orderOut();

  double panelWidth() const { return panelWidth_; }
  const platform::PanelViewModel& viewModel() const { return model_; }
  platform::PanelWindow& window() { return *window_; }

  // The row's text: "✦ " for model candidates, then the output; in the flat
  // surface followed by two spaces and the hints, or "≈" without hints.
  static std::string rowText(const MacosCandidateDisplayEntry& entry, MacosSurfaceMode mode);

 private:
  double measuredPanelWidth(const std::vector<MacosCandidateDisplayEntry>& entries,
                            const std::vector<MacosSegmentEntry>& segments,
                            MacosSurfaceMode mode) const;
  void rebuildSegments(const std::vector<MacosSegmentEntry>& segments, MacosSurfaceMode mode);
  void rebuildCandidates(const std::vector<MacosCandidateDisplayEntry>& entries,
                         std::size_t selectedRow, MacosSurfaceMode mode);
  platform::ChipModel makeChip(const MacosSegmentEntry& segment, bool asContext) const;
  platform::RowModel makeCandidateRow(std::size_t index, const MacosCandidateDisplayEntry& entry,
                                      bool selected, MacosSurfaceMode mode) const;

  const platform::Platform& platform_;
  std::unique_ptr<platform::PanelWindow> window_;
  std::shared_ptr<platform::Logger> logger_;
  double panelWidth_ = maxPanelWidth;
  platform::PanelViewModel model_;
};

}  // namespace vanterol_frontend
