// The calls into and out of background mode, thread by thread, recorded at the lowest layer in
// place of the system's (which Wine refuses and reads nothing back of).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/background_work.h"

class BACKGROUND_CALLS {
public:
    BACKGROUND_CALLS() {
        std::lock_guard<std::mutex> hold(lock());
        calls().clear();
        set_background_mode_call(record);
    }
    ~BACKGROUND_CALLS() { set_background_mode_call(nullptr); }
    BACKGROUND_CALLS(const BACKGROUND_CALLS&) = delete;
    BACKGROUND_CALLS& operator=(const BACKGROUND_CALLS&) = delete;

    // A thread's calls in order: '+' entering the mode, '-' leaving it.
    std::string of_this_thread() const { return of(std::this_thread::get_id()); }
    std::string of(std::thread::id thread) const {
        std::lock_guard<std::mutex> hold(lock());
        auto it = calls().find(thread);
        return it == calls().end() ? "" : it->second;
    }
    // The other threads' calls.
    std::map<std::thread::id, std::string> of_other_threads() const {
        std::lock_guard<std::mutex> hold(lock());
        std::map<std::thread::id, std::string> others = calls();
        others.erase(std::this_thread::get_id());
        return others;
    }

private:
    static bool record(bool enter) {
        std::lock_guard<std::mutex> hold(lock());
        calls()[std::this_thread::get_id()] += enter ? '+' : '-';
        return true;
    }
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::map<std::thread::id, std::string>& calls() {
        static std::map<std::thread::id, std::string> c;
        return c;
    }
};
