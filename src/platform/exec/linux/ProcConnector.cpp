#include "platform/exec/linux/ProcConnector.hpp"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>

#include <cstddef>
#include <cstring>

namespace kolvex::platform::connector {
namespace {

// Where the fields of an exec and a user-ID report lie inside `struct proc_event`.
constexpr std::size_t kWhatOffset = offsetof(proc_event, what);
constexpr std::size_t kExecTgidOffset = offsetof(proc_event, event_data.exec.process_tgid);
constexpr std::size_t kIdTgidOffset = offsetof(proc_event, event_data.id.process_tgid);

// The subscription form that names the events a socket wants. Older kernel headers lack it;
// its layout is fixed by the kernel's ABI.
struct ProcInput {
  std::uint32_t mcastOp;
  std::uint32_t eventType;
};

template <class T>
T readAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// One connector message (the payload of a netlink message). False when it is not well formed.
bool parseConnectorMessage(std::span<const std::uint8_t> payload, Datagram& out) {
  if (payload.size() < sizeof(cn_msg)) return false;
  const auto header = readAt<cn_msg>(payload, 0);
  const auto data = payload.subspan(sizeof(cn_msg));
  if (header.len > data.size()) return false;
  // Other connectors share the netlink family; their messages are not ours to read.
  if (header.id.idx != CN_IDX_PROC || header.id.val != CN_VAL_PROC) return true;
  if (header.len < kWhatOffset + sizeof(std::uint32_t)) return false;
  const auto what = readAt<std::uint32_t>(data, kWhatOffset);
  std::vector<int>* reports = nullptr;
  std::size_t tgidOffset = 0;
  if (what == proc_event::PROC_EVENT_EXEC) {
    reports = &out.executed;
    tgidOffset = kExecTgidOffset;
  } else if (what == proc_event::PROC_EVENT_UID) {
    reports = &out.idsChanged;
    tgidOffset = kIdTgidOffset;
  } else {
    return true;
  }
  if (header.len < tgidOffset + sizeof(std::int32_t)) return false;
  const auto tgid = readAt<std::int32_t>(data, tgidOffset);
  if (tgid <= 0) return false;
  reports->push_back(tgid);
  return true;
}

}  // namespace

Datagram parseDatagram(std::span<const std::uint8_t> bytes) {
  Datagram out;
  std::size_t offset = 0;
  while (bytes.size() - offset >= sizeof(nlmsghdr)) {
    const auto header = readAt<nlmsghdr>(bytes, offset);
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > bytes.size() - offset) {
      out.malformed = true;
      return out;
    }
    // The connector sends each report as a lone message of type NLMSG_DONE; errors, no-ops and
    // overruns carry no report.
    if (header.nlmsg_type == NLMSG_DONE &&
        !parseConnectorMessage(
            bytes.subspan(offset + sizeof(nlmsghdr), header.nlmsg_len - sizeof(nlmsghdr)), out)) {
      out.malformed = true;
      return out;
    }
    offset += NLMSG_ALIGN(header.nlmsg_len);
    if (offset >= bytes.size()) return out;
  }
  if (offset != bytes.size()) out.malformed = true;
  return out;
}

std::vector<std::uint8_t> controlMessage(bool listen, bool filtered, std::uint32_t sequence) {
  const std::uint32_t op = listen ? PROC_CN_MCAST_LISTEN : PROC_CN_MCAST_IGNORE;
  // The kernel takes the wanted events as a mask.
  const ProcInput input{op, proc_event::PROC_EVENT_EXEC | proc_event::PROC_EVENT_UID};
  const std::size_t dataSize = filtered ? sizeof input : sizeof op;

  std::vector<std::uint8_t> message(NLMSG_LENGTH(sizeof(cn_msg) + dataSize));
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(message.size());
  header.nlmsg_type = NLMSG_DONE;
  header.nlmsg_seq = sequence;
  cn_msg connector{};
  connector.id = {CN_IDX_PROC, CN_VAL_PROC};
  connector.seq = sequence;
  connector.len = static_cast<std::uint16_t>(dataSize);

  std::memcpy(message.data(), &header, sizeof header);
  std::memcpy(message.data() + NLMSG_HDRLEN, &connector, sizeof connector);
  std::memcpy(message.data() + NLMSG_HDRLEN + sizeof connector, &input, dataSize);
  return message;
}

}  // namespace kolvex::platform::connector
