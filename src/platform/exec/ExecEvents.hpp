#pragma once

namespace kolvex::platform {

// Receives what an exec event source reports. Called on the source's own reading thread, one
// call at a time; must not block for long, or the kernel's buffer overflows behind it.
class ExecEventSink {
 public:
  virtual ~ExecEventSink() = default;
  // Process `pid` (as the service's /proc names it) has just started running a new program.
  virtual void executed(int pid) = 0;
  // Process `pid` has just changed its user IDs. To whoever keeps what a process is, the same
  // news as a program start: it must be looked at again.
  virtual void idsChanged(int pid) { executed(pid); }
  // Reports were lost: only a look at every process can catch up.
  virtual void lost() = 0;
};

// Reports each program start and user-ID change on the machine the moment it happens, while
// subscribed. An idle
// service stays unsubscribed, so that nothing wakes it.
class ExecEventSource {
 public:
  virtual ~ExecEventSource() = default;
  // Where reports go; nullptr stops them. Returns only once no report is being delivered to
  // the sink it replaces, so the old sink may go away right after. Any thread.
  virtual void setSink(ExecEventSink* sink) = 0;
  // Both are cheap to repeat and never block on the reading thread. From the service queue.
  virtual void subscribe() = 0;
  virtual void unsubscribe() = 0;
  // Whether reports are delivered: subscribed, and reading has not stopped for an error. Any
  // thread.
  virtual bool delivering() const = 0;
};

}  // namespace kolvex::platform
