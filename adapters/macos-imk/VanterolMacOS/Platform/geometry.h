// Points, sizes, rectangles (y grows upwards, as on the screen) and text ranges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace vanterol_frontend::platform {

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  Point origin;
  Size size;

  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  // Half-open on the far edges, like the platform's point-in-rectangle test.
  bool contains(Point p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

inline Rect makeRect(double x, double y, double w, double h) { return Rect{{x, y}, {w, h}}; }

// The platform's text forms: "{x, y}", "{w, h}", "{{x, y}, {w, h}}".
std::string describe(Point p);
std::string describe(Size s);
std::string describe(const Rect& r);

// A range of UTF-16 code units; {kNotFound, kNotFound} means "no range".
inline constexpr std::uint64_t kNotFound =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

struct Range {
  std::uint64_t location = kNotFound;
  std::uint64_t length = kNotFound;
  friend bool operator==(const Range&, const Range&) = default;
};

inline constexpr Range kNoRange{kNotFound, kNotFound};

}  // namespace vanterol_frontend::platform
