#include "NameQueueTarget.hpp"

#include <libmnl/libmnl.h>
#include <libnftnl/batch.h>
#include <libnftnl/expr.h>
#include <libnftnl/rule.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/xt_NFQUEUE.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "NftScript.hpp"
#include "platform/network/QueueMarks.hpp"

namespace kolvex::pf {
namespace {

using Rule = std::unique_ptr<nftnl_rule, decltype(&nftnl_rule_free)>;
using Socket = std::unique_ptr<mnl_socket, decltype(&mnl_socket_close)>;

// The target's revision 3 options, padded as the kernel's xtables alignment wants them.
constexpr std::uint32_t kTargetRevision = 3;
constexpr std::size_t kInfoSize = (sizeof(xt_NFQ_info_v3) + 7) / 8 * 8;

Error failure(const std::string& what) {
  return blockerError("pfctl: nftables refused the queue target (" + what +
                      "): " + std::strerror(errno));
}

Rule targetRule() {
  Rule rule(nftnl_rule_alloc(), &nftnl_rule_free);
  const std::string table = kNftTable;
  nftnl_rule_set_u32(rule.get(), NFTNL_RULE_FAMILY, NFPROTO_INET);
  nftnl_rule_set_str(rule.get(), NFTNL_RULE_TABLE, table.substr(table.find(' ') + 1).c_str());
  nftnl_rule_set_str(rule.get(), NFTNL_RULE_CHAIN, kNamesChain);
  nftnl_expr* target = nftnl_expr_alloc("target");
  // The expression takes the options' memory over and frees it with itself.
  void* info = std::calloc(1, kInfoSize);
  xt_NFQ_info_v3 options{};
  options.queuenum = platform::queuemarks::kQueueNumber;
  options.queues_total = 1;
  options.flags = NFQ_FLAG_BYPASS;
  std::memcpy(info, &options, sizeof options);
  nftnl_expr_set_str(target, NFTNL_EXPR_TG_NAME, "NFQUEUE");
  nftnl_expr_set_u32(target, NFTNL_EXPR_TG_REV, kTargetRevision);
  nftnl_expr_set(target, NFTNL_EXPR_TG_INFO, info, kInfoSize);
  nftnl_rule_add_expr(rule.get(), target);
  return rule;
}

}  // namespace

Result<void> insertXtablesQueueTarget() {
  Rule rule = targetRule();
  std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE * 2);
  auto sequence = static_cast<std::uint32_t>(std::time(nullptr));
  const std::uint32_t first = sequence;
  mnl_nlmsg_batch* batch = mnl_nlmsg_batch_start(buffer.data(), buffer.size());
  nftnl_batch_begin(static_cast<char*>(mnl_nlmsg_batch_current(batch)), sequence++);
  mnl_nlmsg_batch_next(batch);
  // Without NLM_F_APPEND the rule goes first in the chain.
  nlmsghdr* message = nftnl_rule_nlmsg_build_hdr(static_cast<char*>(mnl_nlmsg_batch_current(batch)),
                                                 NFT_MSG_NEWRULE, NFPROTO_INET,
                                                 NLM_F_CREATE | NLM_F_ACK, sequence++);
  nftnl_rule_nlmsg_build_payload(message, rule.get());
  mnl_nlmsg_batch_next(batch);
  nftnl_batch_end(static_cast<char*>(mnl_nlmsg_batch_current(batch)), sequence++);
  mnl_nlmsg_batch_next(batch);
  const std::size_t size = mnl_nlmsg_batch_size(batch);
  std::vector<char> sent(static_cast<char*>(mnl_nlmsg_batch_head(batch)),
                         static_cast<char*>(mnl_nlmsg_batch_head(batch)) + size);
  mnl_nlmsg_batch_stop(batch);

  Socket socket(mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC), &mnl_socket_close);
  if (!socket || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
    return fail(failure("netlink"));
  }
  if (mnl_socket_sendto(socket.get(), sent.data(), sent.size()) < 0) return fail(failure("send"));
  const unsigned int port = mnl_socket_get_portid(socket.get());
  // One acknowledgement (or error) for the rule; the batch's own messages ask for none.
  const int received = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
  if (received < 0) return fail(failure("receive"));
  if (mnl_cb_run(buffer.data(), received, first + 1, port, nullptr, nullptr) < 0) {
    return fail(failure("rule"));
  }
  return {};
}

}  // namespace kolvex::pf
