#include "sigagent/sipstack/transaction.h"

#include "common/text.h"
#include "sigagent/runtime/log.h"
#include "sigagent/sipstack/fields.h"
#include "sigagent/sipstack/parse.h"

#include <climits>
#include <utility>

// The library reads all its time through this function, and the program's definition takes the
// place of its own. So its timers follow the agent's monotonic clock.
extern "C" int osip_gettimeofday(timeval* time, void*)
{
    *time = gw::sigagent::to_timeval(gw::platform::now());
    return 0;
}

namespace gw::sigagent {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds proceeding_interval = 4s; // timer E after a provisional response
constexpr milliseconds ack_linger = 5s;          // timer I
constexpr milliseconds give_up_after = 32s;

// Each costs up to 20 kB for 32 s, and anyone can start one.
constexpr size_t most_server_transactions = 128;

sip_stack& stack_of(const osip_transaction_t& transaction)
{
    return static_cast<sip_stack&>(*record_of(transaction).owner);
}

bool is_server(const osip_transaction_t& transaction)
{
    return transaction.ctx_type == IST || transaction.ctx_type == NIST;
}

bool is_referred_to(const transaction_record& record)
{
    return record.interest.use_count() > 1;
}

bool has_events(const osip_transaction_t& transaction)
{
    return osip_fifo_size(transaction.transactionff) > 0;
}

bool is_terminated(const osip_transaction_t& transaction)
{
    const state_t state = transaction.state;
    return state == ICT_TERMINATED || state == IST_TERMINATED || state == NICT_TERMINATED ||
           state == NIST_TERMINATED;
}

// In these states no timer of RFC 3261 runs: only a final response would end the transaction.
bool waits_without_timer(const osip_transaction_t& transaction)
{
    const state_t state = transaction.state;
    return state == ICT_PROCEEDING || state == IST_PRE_PROCEEDING || state == IST_PROCEEDING ||
           state == NIST_PRE_TRYING || state == NIST_TRYING || state == NIST_PROCEEDING;
}

bool same_cseq_number(const osip_cseq_t& a, const osip_cseq_t& b)
{
    return leading_int(or_empty(a.number)) == leading_int(or_empty(b.number));
}

// Timers.

int as_length(milliseconds length)
{
    return static_cast<int>(length.count());
}

void start_timer(int& length, timeval& deadline, milliseconds wanted)
{
    length = as_length(wanted);
    osip_gettimeofday(&deadline, nullptr);
    add_gettimeofday(&deadline, length);
}

void apply_timers(osip_transaction_t& transaction, const sip_timers& timers)
{
    const bool reliable = iequals(or_empty(transaction.topvia->protocol), "TCP");
    if (osip_ict_t* ict = transaction.ict_context) {
        start_timer(ict->timer_b_length, ict->timer_b_start, timers.invite_ts_exp);
        if (!reliable)
            start_timer(ict->timer_a_length, ict->timer_a_start, timers.retransmit_t1);
    } else if (osip_nict_t* nict = transaction.nict_context) {
        start_timer(nict->timer_f_length, nict->timer_f_start, timers.non_invite_ts_exp);
        if (!reliable)
            start_timer(nict->timer_e_length, nict->timer_e_start, timers.retransmit_t1);
    } else if (osip_ist_t* ist = transaction.ist_context; ist && !reliable) {
        ist->timer_g_length = as_length(timers.retransmit_t1);
        ist->timer_i_length = as_length(ack_linger);
    }
}

// The library has just set timer A or E by its compiled-in T1 and T2. Ours replace them.
void request_sent_again(int, osip_transaction_t* transaction, osip_message_t*)
{
    milliseconds& interval = record_of(*transaction).retransmit_interval;
    interval *= 2;
    if (osip_ict_t* ict = transaction->ict_context) {
        start_timer(ict->timer_a_length, ict->timer_a_start, interval);
        return;
    }
    interval = transaction->state == NICT_TRYING
                   ? std::min(interval, stack_of(*transaction).timers.retransmit_t2)
                   : proceeding_interval;
    osip_nict_t& nict = *transaction->nict_context;
    start_timer(nict.timer_e_length, nict.timer_e_start, interval);
}

// Making and ending transactions.

transaction_record& adopt(sip_stack& stack, osip_transaction_t& transaction)
{
    klist_push_back(stack.running, std::make_unique<transaction_record>(&stack, transaction));
    transaction_record& record = *klist_last(stack.running);
    record.retransmit_interval = stack.timers.retransmit_t1;
    apply_timers(transaction, stack.timers);
    return record;
}

void add_event(osip_transaction_t& transaction, event_ptr event)
{
    osip_transaction_add_event(&transaction, event.release());
}

event_ptr outgoing_event(message_ptr message)
{
    event_ptr event{osip_new_outgoing_sipmessage(message.get())};
    if (event)
        event->sip = message.release();
    return event;
}

void set_deadline(transaction_record& record)
{
    if (!record.deadline)
        record.deadline = platform::now() + give_up_after;
}

// RFC 3261, 9.1: a cancelled INVITE does not wait for ever for its 487.
void note_cancel(sip_stack& stack, const osip_transaction_t& cancel)
{
    for (transaction_record& record : stack.running) {
        const osip_transaction_t& invite = *record.transaction;
        if (invite.ctx_type == ICT && same_cseq_number(*invite.cseq, *cancel.cseq) &&
            osip_call_id_match(invite.callid, cancel.callid) == OSIP_SUCCESS)
            set_deadline(record);
    }
}

void update_deadline(transaction_record& record)
{
    const osip_transaction_t& transaction = *record.transaction;
    if (!waits_without_timer(transaction))
        return;
    const bool unanswered = is_server(transaction) && !transaction.last_response;
    if (unanswered || !is_referred_to(record))
        set_deadline(record);
    else if (is_server(transaction))
        record.deadline.reset();
}

std::optional<monotonic_time> deadline_of(const transaction_record& record)
{
    return waits_without_timer(*record.transaction) ? record.deadline : std::nullopt;
}

int transaction_over_cmp(const transaction_record& record, monotonic_time now)
{
    const auto deadline = deadline_of(record);
    return is_terminated(*record.transaction) || (deadline && *deadline <= now) ? 0 : 1;
}

// The library has reported the end of those that it terminated itself.
void end_transaction(sip_stack& stack, osip_transaction_t& transaction)
{
    static_assert(int{ICT} == OSIP_ICT_KILL_TRANSACTION && int{IST} == OSIP_IST_KILL_TRANSACTION &&
                  int{NICT} == OSIP_NICT_KILL_TRANSACTION &&
                  int{NIST} == OSIP_NIST_KILL_TRANSACTION);
    const osip_kill_transaction_cb_t on_kill = stack.osip->kill_callbacks[transaction.ctx_type];
    if (on_kill && !is_terminated(transaction))
        on_kill(transaction.ctx_type, &transaction);
    sip_finish_transaction(transaction);
}

// Dormant transactions.

int may_sleep_cmp(const transaction_record& record)
{
    const osip_transaction_t& transaction = *record.transaction;
    const bool only_waits = transaction.state == NIST_COMPLETED && !has_events(transaction);
    return only_waits && !is_referred_to(record) ? 0 : 1;
}

void put_to_sleep(sip_stack& stack, transaction_record& record)
{
    osip_transaction_t& transaction = *record.transaction;
    auto dormant = std::make_unique<dormant_transaction>();
    dormant->request.reset(std::exchange(transaction.orig_request, nullptr));
    dormant->response.reset(std::exchange(transaction.last_response, nullptr));
    dormant->key = sip_transaction_key(*dormant->request);
    dormant->end = from_timeval(transaction.nist_context->timer_j_start);
    klist_insert(stack.dormant, std::move(dormant));
    klist_remove_get(stack.running, record);
}

void wake(sip_stack& stack, dormant_transaction& dormant)
{
    osip_transaction_t* transaction = nullptr;
    if (osip_transaction_init(&transaction, NIST, stack.osip, dormant.request.get()) !=
        OSIP_SUCCESS)
        return;
    adopt(stack, *transaction);
    transaction->orig_request = dormant.request.release();
    transaction->last_response = dormant.response.release();
    transaction->state = NIST_COMPLETED;
    transaction->nist_context->timer_j_start = to_timeval(dormant.end);
}

void wake_for_request(sip_stack& stack, const osip_message_t& request)
{
    const auto key_cmp = [](const dormant_transaction& dormant, const std::string& key) {
        return dormant.key == key ? 0 : 1;
    };
    const std::string key = sip_transaction_key(request);
    while (const auto dormant = klist_remove_get(stack.dormant, key, key_cmp))
        wake(stack, *dormant);
}

// Under a flood the oldest request that nobody works on gives way, so that calls still get in.
bool make_room_for_request(sip_stack& stack)
{
    const int servers = osip_list_size(&stack.osip->osip_ist_transactions) +
                        osip_list_size(&stack.osip->osip_nist_transactions);
    if (static_cast<size_t>(servers) + stack.dormant.size() < most_server_transactions ||
        klist_pop(stack.dormant))
        return true;
    const transaction_record* idle = klist_search_ex(stack.running, [](const auto& record) {
        const osip_transaction_t& transaction = *record.transaction;
        return is_server(transaction) && !is_referred_to(record) && !has_events(transaction) ? 0
                                                                                             : 1;
    });
    if (idle)
        sip_finish_transaction(*idle->transaction);
    return idle != nullptr;
}

// Received messages.

osip_transaction_t* find_transaction(const sip_stack& stack, osip_event_t& event)
{
    const std::string_view method = event.sip->cseq->method;
    osip_t& osip = *stack.osip;
    if (MSG_IS_RESPONSE(event.sip)) {
        auto& clients =
            method == "INVITE" ? osip.osip_ict_transactions : osip.osip_nict_transactions;
        return osip_transaction_find(&clients, &event);
    }
    const bool of_invite = method == "INVITE" || method == "ACK";
    return osip_transaction_find(
        of_invite ? &osip.osip_ist_transactions : &osip.osip_nist_transactions, &event);
}

void receive_response(sip_stack& stack, osip_transaction_t& transaction, event_ptr event)
{
    // The library matches by the branch alone, but our next CSeq is counted from the response's.
    if (!same_cseq_number(*transaction.cseq, *event->sip->cseq))
        return;
    // ict_create_ack copies the INVITE's routes, and the first of them would steer the ACK.
    if (stack.without_routes && transaction.ctx_type == ICT && transaction.orig_request &&
        event->type == RCV_STATUS_3456XX)
        osip_clear<osip_route_t>(transaction.orig_request->routes);
    add_event(transaction, std::move(event));
}

} // namespace

int dormant_transaction_cmp(const dormant_transaction& a, const dormant_transaction& b)
{
    return three_way(a.end, b.end);
}

transaction_record::transaction_record(kobject* stack, osip_transaction_t& transaction)
    : kobject{type, stack}, transaction{&transaction}
{
    osip_transaction_set_your_instance(&transaction, this);
}

transaction_record::~transaction_record()
{
    if (!finished)
        osip_remove_transaction(static_cast<osip_t*>(transaction->config), transaction);
    osip_transaction_free2(transaction);
}

transaction_ref::transaction_ref(osip_transaction_t* transaction)
{
    if (!transaction)
        return;
    record_ = &record_of(*transaction);
    interest_ = record_->interest;
}

sip_stack::~sip_stack()
{
    klist_destroy(running);
    klist_destroy(finished);
    if (osip)
        osip_release(osip);
}

int sip_stack_init(sip_stack& stack)
{
    if (osip_init(&stack.osip) != OSIP_SUCCESS)
        return -1;
    // Left to itself the library prints its errors, pieces of the message included.
    osip_trace_initialize_func(TRACE_LEVEL0,
                               [](const char*, int, osip_trace_level_t, const char*, va_list) {});
    osip_set_message_callback(stack.osip, OSIP_ICT_INVITE_SENT_AGAIN, request_sent_again);
    osip_set_message_callback(stack.osip, OSIP_NICT_REQUEST_SENT_AGAIN, request_sent_again);
    return 0;
}

transaction_record& record_of(const osip_transaction_t& transaction)
{
    return *static_cast<transaction_record*>(
        osip_transaction_get_your_instance(const_cast<osip_transaction_t*>(&transaction)));
}

osip_transaction_t* sip_send_request(sip_stack& stack, message_ptr request)
{
    if (!request || !has_mandatory_headers(*request) || !MSG_IS_REQUEST(request) ||
        method_of(*request) == "ACK")
        return nullptr;
    const std::string_view method = method_of(*request);
    osip_transaction_t* transaction = nullptr;
    if (osip_transaction_init(&transaction, method == "INVITE" ? ICT : NICT, stack.osip,
                              request.get()) != OSIP_SUCCESS)
        return nullptr;
    adopt(stack, *transaction);
    if (method == "CANCEL")
        note_cancel(stack, *transaction);
    add_event(*transaction, outgoing_event(std::move(request)));
    return transaction;
}

int sip_send_response(osip_transaction_t& transaction, message_ptr response)
{
    if (!response || !MSG_IS_RESPONSE(response) || !is_server(transaction) ||
        record_of(transaction).finished)
        return -1;
    event_ptr event = outgoing_event(std::move(response));
    if (!event)
        return -1;
    add_event(transaction, std::move(event));
    return 0;
}

void sip_receive(sip_stack& stack, event_ptr event)
{
    if (event->type == RCV_REQUEST)
        wake_for_request(stack, *event->sip);
    if (osip_transaction_t* known = find_transaction(stack, *event)) {
        if (is_server(*known))
            add_event(*known, std::move(event));
        else
            receive_response(stack, *known, std::move(event));
        return;
    }

    LOG("no transaction found! type = %d", event->type);
    // An ACK starts no transaction.
    if ((event->type != RCV_REQINVITE && event->type != RCV_REQUEST) ||
        !make_room_for_request(stack))
        return;
    if (osip_transaction_t* transaction = osip_create_transaction(stack.osip, event.get())) {
        LOG("new transaction!");
        adopt(stack, *transaction);
        add_event(*transaction, std::move(event));
    }
}

void osip_transaction_loop(sip_stack& stack)
{
    osip_ict_execute(stack.osip);
    osip_nict_execute(stack.osip);
    osip_ist_execute(stack.osip);
    osip_nist_execute(stack.osip);

    for (transaction_record& record : stack.running)
        update_deadline(record);
    const monotonic_time now = platform::now();
    while (const auto* over = klist_search_ex(stack.running, now, transaction_over_cmp))
        end_transaction(stack, *over->transaction);
    while (transaction_record* answered = klist_search_ex(stack.running, may_sleep_cmp))
        put_to_sleep(stack, *answered);
}

void sip_run_timers(sip_stack& stack)
{
    while (!stack.dormant.empty() && klist_first(stack.dormant)->end < platform::now())
        wake(stack, *klist_pop(stack.dormant));
    osip_timers_ict_execute(stack.osip);
    osip_timers_ist_execute(stack.osip);
    osip_timers_nict_execute(stack.osip);
    osip_timers_nist_execute(stack.osip);
}

milliseconds sip_get_timeout(const sip_stack& stack)
{
    if (!stack.finished.empty())
        return 0ms;
    timeval next{};
    osip_timers_gettimeout(stack.osip, &next);
    milliseconds timeout = std::chrono::seconds{next.tv_sec} + milliseconds{next.tv_usec / 1000};

    const monotonic_time now = platform::now();
    if (const dormant_transaction* first = klist_first(stack.dormant))
        timeout = std::min(timeout, std::chrono::ceil<milliseconds>(first->end - now));
    for (const transaction_record& record : stack.running) {
        // A callback may have queued something on a transaction whose turn had passed.
        if (has_events(*record.transaction))
            return 0ms;
        if (const auto deadline = deadline_of(record))
            timeout = std::min(timeout, std::chrono::ceil<milliseconds>(*deadline - now));
    }
    return std::clamp(timeout, 0ms, milliseconds{INT_MAX});
}

void sip_finish_transaction(osip_transaction_t& transaction)
{
    transaction_record& record = record_of(transaction);
    if (std::exchange(record.finished, true))
        return;
    sip_stack& stack = stack_of(transaction);
    osip_remove_transaction(stack.osip, &transaction);
    transaction.config = &stack.muted;
    while (has_events(transaction))
        osip_event_free(static_cast<osip_event_t*>(osip_fifo_tryget(transaction.transactionff)));
    klist_push_back(stack.finished, klist_remove_get(stack.running, record));
}

void sip_release_finished(sip_stack& stack)
{
    klist_pop(stack.finished);
}

std::string sip_transaction_key(const osip_message_t& request)
{
    return parameter(osip_item<osip_via_t>(request.vias)->via_params, "branch")
        .value_or(request.call_id->number);
}

size_t sip_transaction_count(const sip_stack& stack)
{
    return stack.running.size() + stack.dormant.size() + stack.finished.size();
}

} // namespace gw::sigagent
