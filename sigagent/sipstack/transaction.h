// The SIP stack and its transactions. The stack owns every transaction and frees each exactly once;
// everybody else holds a transaction_ref.
#pragma once

#include "sigagent/runtime/klist.h"
#include "sigagent/runtime/kobject.h"
#include "sigagent/sipstack/osip.h"
#include "sigagent/sipstack/timers.h"

#include <optional>

namespace gw::sigagent {

// What the agent keeps beside each of the library's transactions, and its owner.
struct transaction_record : kobject {
    static constexpr char type[] = "transaction";
    transaction_record(kobject* stack, osip_transaction_t& transaction);
    ~transaction_record();

    osip_transaction_t* const transaction;
    bool finished = false;
    std::chrono::milliseconds retransmit_interval{};
    // When it is given up, unless a final response has passed by then.
    std::optional<monotonic_time> deadline;
    // Shared with every transaction_ref, which is how the stack knows that there is one.
    const std::shared_ptr<bool> interest = std::make_shared<bool>();
};

// Becomes null when its transaction is freed. A transaction that waits for a final response with no
// timer of its own is given up 32 s after the last of these is gone.
class transaction_ref {
public:
    transaction_ref() = default;
    transaction_ref(osip_transaction_t* transaction);

    osip_transaction_t* get() const { return record_ ? record_->transaction : nullptr; }
    explicit operator bool() const { return get() != nullptr; }
    osip_transaction_t* operator->() const { return get(); }
    bool is(const osip_transaction_t& transaction) const { return get() == &transaction; }

private:
    kref<transaction_record> record_;
    std::shared_ptr<bool> interest_;
};

// An answered non-INVITE request only waits 32 s for repeats (RFC 3261, 17.2.2). The library would
// hold 15 kB for it, and visit it three times in every pass. So it gets the transaction back only
// for a repeat, and for the end.
struct dormant_transaction {
    std::string key; // the same in every request that the library would match to it
    monotonic_time end;
    message_ptr request;
    message_ptr response;
};

int dormant_transaction_cmp(const dormant_transaction& a, const dormant_transaction& b);

struct sip_stack : kobject {
    static constexpr char type[] = "sip_stack";
    explicit sip_stack(kobject* owner) : kobject{type, owner} {}
    ~sip_stack();

    osip_t* osip = nullptr;
    osip_t muted{}; // a stack without callbacks, to which the finished transactions are moved
    sip_timers timers;
    bool without_routes = false;
    klist<transaction_record> running; // oldest first
    klist<dormant_transaction> dormant{dormant_transaction_cmp, klist_mode::ascending};
    klist<transaction_record> finished;
};

int sip_stack_init(sip_stack& stack);

// The way from a stack callback to the agent: phone_of(record_of(*transaction)).
transaction_record& record_of(const osip_transaction_t& transaction);

// Starts a client transaction, which sends the request in the stack's next step. Null when the
// stack refuses the request.
osip_transaction_t* sip_send_request(sip_stack& stack, message_ptr request);

// Queues a response on a server transaction; -1 when it cannot be queued.
int sip_send_response(osip_transaction_t& transaction, message_ptr response);

// Hands a received message to its transaction, or to a new one, for the stack's next step.
void sip_receive(sip_stack& stack, event_ptr event);

// The stack's step: runs what is queued on the transactions, and so calls the callbacks.
void osip_transaction_loop(sip_stack& stack);

// Queues the timers that are due, for the next step.
void sip_run_timers(sip_stack& stack);

// The whole milliseconds until the stack has something to do.
std::chrono::milliseconds sip_get_timeout(const sip_stack& stack);

// Puts the transaction on the list of finished ones, once however often it is asked. It hears of
// nothing further, not even its own end.
void sip_finish_transaction(osip_transaction_t& transaction);

// Frees the oldest finished transaction, if there is one.
void sip_release_finished(sip_stack& stack);

// The branch of the request's top Via, which tells its transaction; without one its Call-ID, as
// a request of RFC 2543 is matched by that and more (RFC 3261, 17.2.3).
std::string sip_transaction_key(const osip_message_t& request);

// Those that are not yet freed.
size_t sip_transaction_count(const sip_stack& stack);

} // namespace gw::sigagent
