/*
 * Keeps a copy of the name per thread; the view returned is valid until that thread is renamed or
 * ends.
 */
#include "run/context/thread_name.hpp"

#include <string>

namespace testrun {
namespace {

thread_local std::string t_thread_name;
thread_local bool t_thread_named = false;

}  // namespace

void set_thread_name(std::string_view name) {
    t_thread_name.assign(name);
    t_thread_named = true;
}

std::string_view thread_name() { return t_thread_named ? std::string_view(t_thread_name) : "<unnamed>"; }

}  // namespace testrun
