// The operator<< of streamed_forms.hpp's types, written as a user's are: in
// a file of their own that includes <ostream>.
#include <ostream>

#include "streamed_forms.hpp"

namespace streamed {

std::ostream& operator<<(std::ostream& out, const Point& point) { return out << "(" << point.x << " " << point.y << ")"; }
std::ostream& operator<<(std::ostream& out, Level) { return out << "Level::Low"; }

}  // namespace streamed
