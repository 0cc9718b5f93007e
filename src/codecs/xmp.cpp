/*
 * Finds the first tiff:Orientation written either as an attribute or as an element with digits
 * right after it, and returns the place and length of those digits. Orientation parses them.
 * WithOrientation splices new digits into a copy at the same place, so every other byte of the
 * packet stays as it was.
 */
#include "codecs/xmp.h"

#include <cctype>
#include <cstddef>

namespace qv::xmp {
namespace {

constexpr char kName[] = "tiff:Orientation";
constexpr size_t kNameLength = sizeof kName - 1;

// Where the value of the property starts and how long it is (its digits), or false.
bool FindValue(const std::string& packet, size_t* start, size_t* length) {
  size_t at = 0;
  // Each occurrence that is not followed by a value is stepped over. For example, the closing tag
  // </tiff:Orientation> has '/' before the name, and a longer name such as tiff:OrientationX has a
  // letter after it.
  while ((at = packet.find(kName, at)) != std::string::npos) {
    size_t p = at + kNameLength;
    if (p < packet.size() &&
        (packet[p] == '=' || std::isspace(static_cast<unsigned char>(packet[p])))) {
      // An attribute: tiff:Orientation = "6" (or '6').
      while (p < packet.size() && std::isspace(static_cast<unsigned char>(packet[p]))) ++p;
      if (p < packet.size() && packet[p] == '=') {
        ++p;
        while (p < packet.size() && std::isspace(static_cast<unsigned char>(packet[p]))) ++p;
        if (p < packet.size() && (packet[p] == '"' || packet[p] == '\'')) ++p;
      }
    } else if (p < packet.size() && packet[p] == '>' && at > 0 && packet[at - 1] == '<') {
      // An element: <tiff:Orientation>6</tiff:Orientation>.
      ++p;
      while (p < packet.size() && std::isspace(static_cast<unsigned char>(packet[p]))) ++p;
    } else {
      at += kNameLength;
      continue;
    }
    size_t end = p;
    while (end < packet.size() && std::isdigit(static_cast<unsigned char>(packet[end]))) ++end;
    // The name matched but no digits followed, so the search goes on to the next occurrence.
    if (end > p) {
      *start = p;
      *length = end - p;
      return true;
    }
    at += kNameLength;
  }
  return false;
}

}  // namespace

int Orientation(const std::string& packet) {
  size_t start = 0, length = 0;
  // Values of more than two digits give 0. One or two digits are returned as they read, so "06"
  // gives 6; the 1 … 8 range is not checked here.
  if (!FindValue(packet, &start, &length) || length > 2) return 0;
  return std::stoi(packet.substr(start, length));
}

std::string WithOrientation(const std::string& packet, int orientation) {
  size_t start = 0, length = 0;
  // An orientation outside 1 … 8 also leaves the packet unchanged.
  if (orientation < 1 || orientation > 8 || !FindValue(packet, &start, &length)) return packet;
  std::string out = packet;
  // The new digits may differ in length from the old ones ("06" becomes "3"), and the rest of the
  // packet shifts to match.
  out.replace(start, length, std::to_string(orientation));
  return out;
}

}  // namespace qv::xmp
