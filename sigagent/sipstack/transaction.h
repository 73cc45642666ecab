// The SIP stack and its transactions. The stack owns every transaction and frees each exactly once;
// everybody else holds a transaction_ref.
#pragma once

#include "sigagent/runtime/kobject.h"
#include "sigagent/sipstack/osip.h"

namespace gw::sigagent {

// What the agent keeps beside each of the library's transactions.
struct transaction_record : kobject {
    static constexpr char type[] = "transaction";
    explicit transaction_record(kobject* stack) : kobject{type, stack} {}

    osip_transaction_t* transaction = nullptr;
};

// Becomes null when its transaction is freed.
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
};

struct sip_stack : kobject {
    static constexpr char type[] = "sip_stack";
    explicit sip_stack(kobject* owner) : kobject{type, owner} {}

    osip_t* osip = nullptr;
};

int sip_stack_init(sip_stack& stack);

// The way from a stack callback to the agent: phone_of(record_of(*transaction)).
transaction_record& record_of(const osip_transaction_t& transaction);

// Starts a client transaction, which sends the request in the stack's next step. Null when the
// stack refuses the request.
osip_transaction_t* sip_send_request(sip_stack& stack, message_ptr request);

// Queues a response on a server transaction; -1 when it cannot be queued.
int sip_send_response(osip_transaction_t& transaction, message_ptr response);

// Puts the transaction on the list of finished ones, once however often it is asked. It hears of
// nothing further, not even its own end.
void sip_finish_transaction(osip_transaction_t& transaction);

// Frees the oldest finished transaction, if there is one.
void sip_release_finished(sip_stack& stack);

// Those that are not yet freed.
size_t sip_transaction_count(const sip_stack& stack);

} // namespace gw::sigagent
