// The C library's pthread_create, as a case's thread calls it: the new
// thread belongs to the case (see context/case_context.hpp). std::thread and
// std::async reach it too, so no way of starting a thread escapes the case.
#include <cerrno>
#include <dlfcn.h>
#include <memory>
#include <new>
#include <optional>
#include <pthread.h>
#include <utility>

#include "run/capture/capture.hpp"
#include "run/context/case_context.hpp"
#include "run/faults/crash.hpp"
#include "run/interpose/interpose.hpp"
#include "testrun/check.hpp"

namespace testrun::interpose {
namespace {

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFn real_create() {
    static const CreateFn real = reinterpret_cast<CreateFn>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

struct InheritedStart {
    void* (*start)(void*);
    void* argument;
    std::shared_ptr<capture::CaptureBuffer> buffer;
    std::shared_ptr<CaseRecord> record;
};

void* inherited_start(void* raw) {
    std::unique_ptr<InheritedStart> start(static_cast<InheritedStart*>(raw));
    void* (*const entry)(void*) = start->start;
    void* const argument = start->argument;
    if (start->buffer) {
        capture::set_thread_capture(std::move(start->buffer));
    }
    std::optional<crash::HelperThreadReports> reports;
    if (start->record) {
        reports.emplace(start->record->name());
    }
    set_thread_case(std::move(start->record));
    start.reset();
    try {
        return entry(argument);
    } catch (const CheckFailure&) {
        // The check has written its report and failed the case: this thread
        // ends here, and the case goes on. Without a case to fail, the
        // failure must not vanish, so it ends the process as before.
        if (!thread_case()) throw;
        return nullptr;
    }
}

}  // namespace

void resolve_thread_start() { (void)real_create(); }

}  // namespace testrun::interpose

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    const testrun::interpose::CreateFn real_create = testrun::interpose::real_create();
    if (real_create == nullptr) {
        return EAGAIN;
    }
    const std::shared_ptr<testrun::capture::CaptureBuffer>& buffer = testrun::capture::thread_capture();
    const std::shared_ptr<testrun::CaseRecord>& record = testrun::thread_case();
    if (!buffer && !record) {
        return real_create(thread, attributes, start, argument);
    }
    auto* inherited = new (std::nothrow) testrun::interpose::InheritedStart{start, argument, buffer, record};
    if (inherited == nullptr) {
        return EAGAIN;
    }
    const int result = real_create(thread, attributes, testrun::interpose::inherited_start, inherited);
    if (result != 0) {
        delete inherited;
    }
    return result;
}
