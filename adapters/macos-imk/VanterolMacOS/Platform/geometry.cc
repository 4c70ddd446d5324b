/*
 * Formats points, sizes and rectangles as text, building the rectangle's form from the other two.
 */
#include "Platform/geometry.h"

#include <cmath>
#include <cstdio>

namespace vanterol_frontend::platform {

namespace {

std::string number(double v) {
  // Whole values print without a fraction, as the platform does.
  char buf[64];
  // 3.0 gives "3"; other values take %g with six significant digits, so 1234.5678 gives "1234.57".
  // The bound keeps the digits well within the buffer.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%g", v);
  }
  return buf;
}

}  // namespace

std::string describe(Point p) { return "{" + number(p.x) + ", " + number(p.y) + "}"; }
std::string describe(Size s) { return "{" + number(s.width) + ", " + number(s.height) + "}"; }
std::string describe(const Rect& r) { return "{" + describe(r.origin) + ", " + describe(r.size) + "}"; }

}  // namespace vanterol_frontend::platform
