// Packet pools: a fixed number of packets carved from the memory given, so
// that a pool runs out as the board's would.
#include <algorithm>
#include <cstring>

#include "net_core.h"

namespace sim::net {

PoolImpl* pool_impl(NX_PACKET_POOL* pool) { return pool ? static_cast<PoolImpl*>(pool->impl) : nullptr; }

// The list only refers to pools. The caller deletes the PoolImpl itself, after this has taken its
// pointer out.
static void forget(std::vector<PoolImpl*>& v, PoolImpl* p) { v.erase(std::remove(v.begin(), v.end(), p), v.end()); }

// Resets a packet that may still carry the pointers and length of its last use. Header room is cut
// to the payload size, so the prepend pointer stays within the packet: 40 bytes asked of a 32-byte
// payload leave the packet empty with no room at all.
static void prepare(NX_PACKET* p, ULONG header_room) {
    ULONG room = std::min<ULONG>(header_room, ULONG(p->nx_packet_data_end - p->nx_packet_data_start));
    p->nx_packet_next = nullptr;
    p->nx_packet_queue_next = nullptr;
    p->nx_packet_prepend_ptr = p->nx_packet_data_start + room;
    p->nx_packet_append_ptr = p->nx_packet_prepend_ptr;
    p->nx_packet_length = 0;
    p->nx_packet_source_ip = 0;
    p->nx_packet_source_port = 0;
    p->nx_packet_in_use = 1;
}

// With one packet wanted and one kept, two must be free. A null or deleted pool has no room.
bool input_room(NX_PACKET_POOL* pool, size_t packets, size_t kept) {
    PoolImpl* pi = pool_impl(pool);
    return pi && pi->free_list.size() >= packets + kept;
}

// The header room shortens the first packet only; later ones are filled from their start. With a
// payload of 100 and a header room of 20, 80 bytes take one packet, 81 to 180 take two, and 181
// take three. A length of zero still takes one.
size_t packets_for(NX_PACKET_POOL* pool, size_t length, ULONG header_room) {
    const size_t payload = pool->nx_packet_pool_payload_size;
    const size_t first = payload - std::min<size_t>(header_room, payload);
    if (length <= first) return 1;
    return 1 + (length - first + payload - 1) / payload;
}

// A refusal counts as an empty request even while the kept packets are still free. Only the first
// packet is taken here; the check covers the others as long as the caller takes them before
// another thread runs.
NX_PACKET* input_packet(NX_PACKET_POOL* pool, ULONG header_room, size_t packets, size_t kept) {
    if (!pool_impl(pool)) return nullptr;
    if (!input_room(pool, packets, kept)) {
        pool->nx_packet_pool_empty_requests++;
        return nullptr;
    }
    return take_packet(pool, header_room);
}

NX_PACKET* take_packet(NX_PACKET_POOL* pool, ULONG header_room) {
    PoolImpl* pi = pool_impl(pool);
    if (!pi) return nullptr;
    if (pi->free_list.empty()) {
        pool->nx_packet_pool_empty_requests++;
        return nullptr;
    }
    // The packet released last is handed out first. The available count is written again at each
    // take and release, so it has to follow the free list's size.
    NX_PACKET* p = pi->free_list.back();
    pi->free_list.pop_back();
    pool->nx_packet_pool_available = ULONG(pi->free_list.size());
    prepare(p, header_room);
    return p;
}

}  // namespace sim::net

using namespace sim::net;

extern "C" {

void nx_system_initialize(void) {}

UINT nx_packet_pool_create(NX_PACKET_POOL* pool, const CHAR* name, ULONG payload_size, VOID* memory,
                           ULONG memory_size) {
    if (!pool || !memory) return NX_PTR_ERROR;
    if (payload_size == 0 || memory_size < payload_size) return NX_SIZE_ERROR;
    // Memory that is no multiple of the payload size leaves an unused tail: 1000 bytes at 300 each
    // give three packets and 100 bytes over.
    auto* pi = new PoolImpl();
    // Payloads fill the given memory; the headers are the stack's own.
    ULONG count = memory_size / payload_size;
    // The vector gets its full size before any address is taken. The free list and the firmware
    // hold pointers into it, so it must not grow or shrink while the pool lives.
    pi->packets.resize(count);
    auto* base = static_cast<UCHAR*>(memory);
    for (ULONG i = 0; i < count; i++) {
        NX_PACKET& p = pi->packets[i];
        std::memset(&p, 0, sizeof p);
        p.nx_packet_pool_owner = pool;
        p.nx_packet_data_start = base + i * payload_size;
        p.nx_packet_data_end = p.nx_packet_data_start + payload_size;
        pi->free_list.push_back(&p);
    }
    // Packets are taken from the back of the list, so reversing it hands out the one at the start
    // of the memory first.
    std::reverse(pi->free_list.begin(), pi->free_list.end());
    pi->freed.make("stack packet pool");
    pool->impl = pi;
    pool->nx_packet_pool_name = name;
    pool->nx_packet_pool_payload_size = payload_size;
    pool->nx_packet_pool_total = count;
    pool->nx_packet_pool_available = count;
    pool->nx_packet_pool_empty_requests = 0;
    state().pools.push_back(pi);
    return NX_SUCCESS;
}

// The packet headers go with the pool, so no packet of it may be used or released afterwards. The
// memory behind the payloads stays the caller's.
UINT nx_packet_pool_delete(NX_PACKET_POOL* pool) {
    PoolImpl* pi = pool_impl(pool);
    if (!pi) return NX_PTR_ERROR;
    pi->freed.destroy();
    forget(state().pools, pi);
    delete pi;
    pool->impl = nullptr;
    return NX_SUCCESS;
}

UINT nx_packet_allocate(NX_PACKET_POOL* pool, NX_PACKET** packet, ULONG header_room, ULONG wait_option) {
    PoolImpl* pi = pool_impl(pool);
    if (!pi || !packet) return NX_PTR_ERROR;
    *packet = nullptr;
    // Refused here because prepare would quietly cut the header room down instead, and the caller
    // would get less than it asked for.
    if (header_room >= pool->nx_packet_pool_payload_size) return NX_INVALID_PARAMETERS;
    Wait w = wait_for(pi->freed, wait_option, [&] { return !pi->free_list.empty(); });
    if (w == Wait::Aborted) return NX_WAIT_ABORTED;
    // Counted here because take_packet, which counts its own failures, is not reached when the
    // wait ends without a packet.
    if (w != Wait::Ready) {
        pool->nx_packet_pool_empty_requests++;
        return NX_NO_PACKET;
    }
    *packet = take_packet(pool, header_room);
    return *packet ? NX_SUCCESS : NX_NO_PACKET;
}

// Signals a pool that packets came back, and wakes a pump that waits for it.
static void refilled(PoolImpl* pi) {
    // Threads waiting in nx_packet_allocate are signalled first. The flag below is cleared before
    // the pump is woken, so a pump that finds the pool short again can set it anew.
    pi->freed.raise();
    if (pi->pump_waits) {
        pi->pump_waits = false;
        wake_pump();
    }
}

UINT nx_packet_release(NX_PACKET* packet) {
    // The whole chain goes back, as every caller hands over a datagram or a
    // segment it received or built whole; each packet to its own pool.
    if (!packet || !packet->nx_packet_pool_owner || !pool_impl(packet->nx_packet_pool_owner)) return NX_PTR_ERROR;
    if (!packet->nx_packet_in_use) return NX_PTR_ERROR;  // released twice
    PoolImpl* last = nullptr;
    while (packet) {
        // The link is read before it is cleared, since a freed packet must not keep pointing into
        // its old chain.
        NX_PACKET* next = packet->nx_packet_next;
        NX_PACKET_POOL* pool = packet->nx_packet_pool_owner;
        PoolImpl* pi = pool_impl(pool);
        if (pi && packet->nx_packet_in_use) {
            packet->nx_packet_in_use = 0;
            packet->nx_packet_next = nullptr;
            pi->free_list.push_back(packet);
            pool->nx_packet_pool_available = ULONG(pi->free_list.size());
            // A pool is signalled once for each run of its packets, not once per packet: a chain
            // of A, A, B signals A on reaching B, and B after the loop.
            if (last && last != pi) refilled(last);
            last = pi;
        }
        packet = next;
    }
    if (last) refilled(last);
    return NX_SUCCESS;
}

UINT nx_packet_data_append(NX_PACKET* packet, const VOID* data, ULONG size, NX_PACKET_POOL* pool, ULONG wait_option) {
    if (!packet || (!data && size)) return NX_PTR_ERROR;
    NX_PACKET* last = packet;
    while (last->nx_packet_next) last = last->nx_packet_next;
    // The old tail and its append pointer are all that is needed to undo a failed append, as
    // earlier packets are not written to.
    NX_PACKET* const orig_last = last;
    UCHAR* const orig_append = last->nx_packet_append_ptr;
    auto* src = static_cast<const UCHAR*>(data);
    ULONG left = size;
    std::vector<NX_PACKET*> added;
    while (left > 0) {
        // With 10 bytes free in the tail and payloads of 100, 250 bytes go in as 10, 100, 100 and
        // 40, which adds three packets. The wait option applies to each allocation separately.
        ULONG room = ULONG(last->nx_packet_data_end - last->nx_packet_append_ptr);
        if (room == 0) {
            NX_PACKET* more = nullptr;
            UINT s = nx_packet_allocate(pool ? pool : packet->nx_packet_pool_owner, &more, 0, wait_option);
            if (s != NX_SUCCESS) {
                // Nothing of the data stays: the chain is as it was.
                orig_last->nx_packet_next = nullptr;
                // The added packets are linked to one another, so releasing the first returns them
                // all. The chain was cut from them just before, so it keeps no link to a freed
                // packet.
                if (!added.empty()) nx_packet_release(added.front());
                orig_last->nx_packet_append_ptr = orig_append;
                return NX_NO_PACKET;
            }
            more->nx_packet_prepend_ptr = more->nx_packet_data_start;
            more->nx_packet_append_ptr = more->nx_packet_data_start;
            last->nx_packet_next = more;
            added.push_back(more);
            last = more;
            continue;
        }
        ULONG n = std::min(room, left);
        std::memcpy(last->nx_packet_append_ptr, src, n);
        last->nx_packet_append_ptr += n;
        src += n;
        left -= n;
    }
    // The first packet's length stands for the whole chain, and it changes only once all the data
    // is in.
    packet->nx_packet_length += size;
    return NX_SUCCESS;
}

// Sizes come from each packet's own pointers, not from the length field. No buffer size is passed
// in, so the buffer must hold the whole chain.
UINT nx_packet_data_retrieve(NX_PACKET* packet, VOID* buffer, ULONG* size) {
    if (!packet || !buffer || !size) return NX_PTR_ERROR;
    auto* out = static_cast<UCHAR*>(buffer);
    ULONG total = 0;
    for (NX_PACKET* p = packet; p; p = p->nx_packet_next) {
        ULONG n = ULONG(p->nx_packet_append_ptr - p->nx_packet_prepend_ptr);
        std::memcpy(out + total, p->nx_packet_prepend_ptr, n);
        total += n;
    }
    *size = total;
    return NX_SUCCESS;
}

UINT nx_packet_length_get(NX_PACKET* packet, ULONG* length) {
    if (!packet || !length) return NX_PTR_ERROR;
    *length = packet->nx_packet_length;
    return NX_SUCCESS;
}

}  // extern "C"
