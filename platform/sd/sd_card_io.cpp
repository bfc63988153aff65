// Sector transfers: the read-ahead along the cluster chain into the host's
// read queue, receive DMA from its FIFO and writes word by word or by DMA.
#include <algorithm>
#include <cstring>

#include "hw/byteorder.h"
#include "hw/dma.h"
#include "hw/regs.h"
#include "hw/sd_host.h"
#include "platform/dma_channel1.h"
#include "platform/monitor.h"
#include "platform/processor.h"
#include "platform/sd/sd_card.h"
#include "platform/sd/sd_card_internal.h"

using namespace hw::sd_host;
using namespace sdcard;
namespace dma = hw::dma;

namespace {

// Receive DMA lands here and is then copied out, so a caller's buffer needs no alignment. Two
// reads must not run at once, since they would share it.
alignas(32) uint8_t g_dma_buffer[SD_DMA_BUFFER_BYTES];

// Collects n good sector verdicts. The 65535 polls are shared by all n sectors. Gives 0 when all
// are good, 2 at the first bad CRC, 3 when the polls run out and 5 for an untagged context.
uint32_t crc_check_read(SD_CARD_CONTEXT* ctx, uint32_t n) {
    if (!tagged(ctx)) {
        mon_printf("sd_card_crc_check: card not init\r\n");
        return 5;
    }
    uint32_t good = 0;
    for (uint32_t i = 0; i < 65535; ++i) {
        if (!(sd_card_epld_read(kStatus) & kStatusReadCrc)) continue;
        if (!(sd_card_epld_read(kRxCrc) & kCrcGood)) {
            mon_printf("sd_card_crc_check_read crc error\r\n");
            return 2;
        }
        if (++good == n) return 0;
    }
    mon_printf("sd_card_crc_check: timeout\r\n");
    return 3;
}

// 0 done, 1 DMA error, 3 no completion within 200 ticks.
uint32_t receive_dma(SD_CARD_CONTEXT* ctx, uint32_t n) {
    sd_card_epld_write(kRxDmaEnable, kRxDmaOn);
    // Lines of the buffer the processor still holds must not overlay the DMA's data.
    cache_flush();
    mon_setdcr(dma::kCh2Destination, bus_address(g_dma_buffer, sizeof g_dma_buffer));
    // Counted in 32-bit words, 128 to a 512-byte sector: 3 sectors are 384.
    mon_setdcr(dma::kCh2Count, n * 128);
    mon_setdcr(dma::kStatus, dma::kCh2ClearAll);
    mon_setdcr(dma::kCh2Control, dma::kSdReceiveControl);
    ULONG got = 0;
    // Bit 0 means done, even when both bits are set; bit 1 alone is the error.
    UINT st = tx_event_flags_get(&ctx->events, 3, TX_OR_CLEAR, &got, 200);
    uint32_t result = st != TX_SUCCESS ? 3 : (got & 1) ? 0 : 1;
    mon_setdcr(dma::kStatus, dma::kCh2TerminalCount);
    sd_card_epld_write(kRxDmaEnable, 0);
    return result;
}

// Takes data at any byte address: the low two address bits go to the host as an offset, and the
// channel reads from the aligned word below. False means no completion within a million polls.
bool transmit_dma(const uint8_t* data, uint32_t words) {
    // The display's register block goes by the same channel.
    CDmaChannel1Lock lock;
    uint32_t a = bus_address(data, size_t(words) * 4);
    uint32_t ctl = sd_card_epld_read(kTxDma) & ~(kTxDmaStart | kTxDmaOffsetMask);
    sd_card_epld_write(kTxDma, ctl | (a & 3));
    mon_setdcr(dma::kSgCommand, 0);
    // A terminal count left by an earlier transfer would end the wait below at once.
    mon_setdcr(dma::kStatus, dma::kCh1TerminalCount);
    cache_flush();
    mon_setdcr(dma::kCh1Source, a & ~3u);
    // An unaligned start spreads the data over one more aligned word: 128 words from an address
    // ending in 2 touch 129.
    mon_setdcr(dma::kCh1Count, words + 1);
    mon_setdcr(dma::kStatus, dma::kCh1ClearAll);
    mon_setdcr(dma::kCh1Control, dma::kSdTransmitControl);
    sd_card_epld_write(kTxDma, ctl | (a & 3) | kTxDmaStart);
    bool done = false;
    for (uint32_t i = 0; i < 1000000 && !done; ++i) done = (mon_getdcr(dma::kStatus) & dma::kCh1TerminalCount) != 0;
    if (!done) mon_printf("DMA1 Timeout\r\n");
    sd_card_epld_write(kTxDma, ctl | (a & 3));
    return done;
}

void queue_run(uint32_t first, uint32_t count) {
    sd_card_epld_write(kQueueCount, count);
    sd_card_epld_write(kQueueFirst, first);
}

bool queue_has_room() { return sd_card_epld_read(kQueueRoom) != 0; }

uint32_t data_start(const SD_CARD_CONTEXT* ctx) {
    return ctx->partition_start + ctx->media->fx_media_data_sector_start;
}

// Data clusters are numbered from 2. With the data area at sector 1000 and 8 sectors a cluster,
// sector 1019 gives 19 / 8 + 2 = 4, and first_sector_of turns 4 back into 1016. A sector below the
// data area would wrap the subtraction.
uint32_t cluster_of(const SD_CARD_CONTEXT* ctx, uint32_t sector) {
    return (sector - data_start(ctx)) / ctx->sectors_per_cluster + 2;
}

uint32_t first_sector_of(const SD_CARD_CONTEXT* ctx, uint32_t cluster) {
    return data_start(ctx) + (cluster - 2) * ctx->sectors_per_cluster;
}

// The sector expected after `last`; 0 when the chain ends there.
uint32_t predict(SD_CARD_CONTEXT* ctx, uint32_t last) {
    if (last < data_start(ctx)) return 0;
    uint32_t spc = ctx->sectors_per_cluster;
    // Only a cluster's last sector needs the FAT. With the data area at 1000 and 8 sectors a
    // cluster, 1004 gives 1005, while 1007 looks up what follows cluster 2.
    if ((last - data_start(ctx) + 1) % spc != 0) return last + 1;
    bool end_mark = false;
    uint32_t next = next_cluster(ctx, cluster_of(ctx, last), &end_mark);
    if (next == 0) {
        ctx->flags |= SD_FLAG_PREDICTION_INVALID;
        return 0;
    }
    return first_sector_of(ctx, next);
}

// Queues the cluster chain from `start` until its end or a full queue.
void queue_chain(SD_CARD_CONTEXT* ctx, uint32_t start) {
    const uint8_t dbg = g_byEnableSmartCacheDebug;
    uint32_t spc = ctx->sectors_per_cluster;
    uint32_t cluster = cluster_of(ctx, start);
    uint32_t run_first = start;
    uint32_t run_count = spc - (start - data_start(ctx)) % spc;
    if (dbg & 8) mon_printf("Data Start:%x, S/C:%d\r\n", unsigned(data_start(ctx)), int(spc));
    // A chain never has more links than the volume has clusters: a looping
    // FAT ends the walk instead of spinning.
    for (uint32_t steps = 0; steps <= ctx->last_cluster; ++steps) {
        bool end_mark = false;
        uint32_t next = next_cluster(ctx, cluster, &end_mark);
        if (dbg & 8) {
            mon_printf("CS:%x, ", unsigned(run_first));
            mon_printf("MS:%x, ", unsigned(first_sector_of(ctx, cluster)));
            if (ctx->fat_type == 1) {
                mon_printf("C0:%x, ", unsigned(cluster));
                mon_printf("C1:%x, ", unsigned(next));
            } else {
                mon_printf("C0:%x ", unsigned(cluster));
                mon_printf("C1:%x ", unsigned(next));
            }
            mon_printf("NS:%x\r\n", unsigned(next ? first_sector_of(ctx, next) : 0));
            if (next == 0 && !end_mark) mon_printf("\r\nInvalid Cluster\r\n");
        }
        // An end mark and an unusable entry both end the walk. When reading goes on past such an
        // entry, predict gives 0 and sd_card_read_sector queues anew from the asked sector.
        if (next == 0) {
            if (dbg & 2) {
                mon_printf("this was the last cluster, break from loop\r\n");
                mon_printf("dwSectorStart:%d, Count:%d\r\n", int(run_first), int(run_count));
            }
            queue_run(run_first, run_count);
            ctx->flags |= SD_FLAG_CHAIN_QUEUED;
            return;
        }
        // Adjacent clusters share one queue entry: with 8 sectors a cluster, a start 3 sectors
        // into cluster 4 leaves 5, and cluster 5 after it makes a run of 13.
        if (next == cluster + 1) {
            run_count += spc;
            cluster = next;
            continue;
        }
        if (dbg & 4) {
            mon_printf("current:%d, next:%d\r\n", int(cluster), int(next));
            mon_printf("dwSectorStart:%d, Count:%d\r\n", int(run_first), int(run_count));
        }
        queue_run(run_first, run_count);
        cluster = next;
        run_first = first_sector_of(ctx, next);
        run_count = spc;
        // Checked after each run, so that the next one has a place. On a full queue
        // SD_FLAG_CHAIN_QUEUED stays unset, which lets a later sequential read go on from the
        // saved sector.
        if (!queue_has_room()) {
            ctx->next_queue_sector = run_first;
            if (dbg & 8) mon_printf("fifo queue is full, break and send more next time!\r\n");
            return;
        }
    }
    ctx->flags |= SD_FLAG_PREDICTION_INVALID;
}

// After a failure the read-ahead may not match last_sector_read, so the next read in the data area
// queues a new chain.
uint32_t fail(SD_CARD_CONTEXT* ctx, uint32_t status) {
    ctx->flags |= SD_FLAG_PREDICTION_INVALID;
    return status;
}

}  // namespace

// Sequential reads live off the chain queued earlier; a jump, a failed read or a write makes the
// next one queue afresh. Gives 0 when done, 1 for a zero count or an unsupported FAT, 2 for a bad
// CRC, 3 for a timeout or DMA error and 5 for an untagged context.
uint32_t sd_card_read_sector(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count, uint8_t* buffer) {
    if (!tagged(ctx)) return 5;
    if (count == 0) return 1;
    if (g_byEnableSmartCacheDebug & 8) mon_printf("Asking for %d sectors at 0x%x\r\n", int(count), unsigned(sector));
    // Without the volume's layout, or below its data area, there is no cluster chain to follow, so
    // just the asked sectors are queued.
    if (!ctx->media || ctx->media->fx_media_data_sector_start == 0 || ctx->sectors_per_cluster == 0 ||
        sector < data_start(ctx)) {
        sd_card_epld_write(kQueueCount, 0);
        queue_run(sector, count);
        ctx->flags |= SD_FLAG_PREDICTION_INVALID;
    } else {
        if (ctx->fat_type != 1 && ctx->fat_type != 2) {
            mon_printf("Unsupported FAT\r\n");
            return fail(ctx, 1);
        }
        bool invalid = ctx->flags & SD_FLAG_PREDICTION_INVALID;
        uint32_t predicted = invalid ? 0 : predict(ctx, ctx->last_sector_read);
        if (invalid || sector != predicted || (ctx->flags & SD_FLAG_PREDICTION_INVALID)) {
            ctx->flags &= uint8_t(~(SD_FLAG_CHAIN_QUEUED | SD_FLAG_PREDICTION_INVALID));
            sd_card_epld_write(kQueueCount, 0);
            queue_chain(ctx, sector);
        } else if (!(ctx->flags & SD_FLAG_CHAIN_QUEUED) && queue_has_room()) {
            queue_chain(ctx, ctx->next_queue_sector);
        }
    }

    uint32_t done = 0, fill = 0;
    for (uint32_t polls = 0; done < count; ++polls) {
        if (polls >= 983040) {
            mon_printf("sd_card_read_sector: loop timeout, cc:%d, testport:0x%08X\r\n", int(fill),
                       unsigned(sd_card_epld_read(kTestPort)));
            return fail(ctx, 3);
        }
        mon_watchdog2();
        fill = sd_card_epld_read(kRxFill);
        if (fill < 128) continue;
        // The fill is in words: with 700 in the FIFO and 3 sectors wanted, 700 / 128 = 5 is cut to
        // at most 3. Sectors fetched ahead stay for the next sequential read.
        uint32_t n = std::min({fill / 128, count - done, SD_DMA_SECTORS});
        if (receive_dma(ctx, n) != 0) {
            mon_printf("sd_card_read_sector dma timeout\r\n");
            return fail(ctx, 3);
        }
        // Checked before the copy, so a bad block does not reach the caller's buffer, though
        // earlier blocks may already be there.
        uint32_t crc = crc_check_read(ctx, n);
        if (crc != 0) return fail(ctx, crc);
        std::memcpy(buffer + size_t(done) * 512, g_dma_buffer, size_t(n) * 512);
        done += n;
    }
    ctx->last_sector_read = sector + count - 1;
    ctx->flags &= uint8_t(~SD_FLAG_PREDICTION_INVALID);
    return 0;
}

uint32_t sd_card_write_sector(SD_CARD_CONTEXT* ctx, uint32_t sector, uint32_t count, const uint8_t* buffer) {
    if (!tagged(ctx)) return 5;
    ctx->crc_confirmed = 0;
    ctx->flags |= SD_FLAG_PREDICTION_INVALID;
    sd_card_epld_write(kTxLength, count * 128);
    uint32_t address = sector * 512;
    // The byte address is split: its top 8 bits go in the first argument, the other 24 in the
    // second. Sector 0x12345 is byte 0x2468A00, giving 0x5902 and 0x468A0000. The sector must be
    // below 0x800000 for the address to fit 32 bits.
    if (!sd_card_send_cmd(0x5900 | address >> 24, sector << 17)) return 1;
    if (!wait_response(655350)) {
        mon_printf("sd_card_write_sector failed: cmd crc, status:0x%08X,testport:0x%08X\r\n",
                   unsigned(sd_card_epld_read(kStatus)), unsigned(sd_card_epld_read(kTestPort)));
        return 2;
    }
    uint32_t sent = 0;
    bool finished = false;
    for (uint32_t i = 0; i < 983040 && !finished; ++i) {
        mon_watchdog2();
        uint32_t free_words = sd_card_epld_read(kTxFree);
        if (free_words >= 128 && sent < count) {
            uint32_t n = std::min({free_words / 128, count - sent, SD_DMA_SECTORS});
            const uint8_t* p = buffer + size_t(sent) * 512;
            if (ctx->logic_revision < 9) {
                for (uint32_t w = 0; w < n * 128; ++w) sd_card_epld_write(kTxData, bo::get_be32(p, w * 4));
            } else if (!transmit_dma(p, n * 128)) {
                return 3;
            }
            sent += n;
        }
        if (ctx->crc_confirmed >= count) {
            finished = true;
            break;
        }
        // A few polls a round, so that the loop gets back to refill the FIFO while verdicts for
        // earlier sectors still come in.
        for (int k = 0; k < 25; ++k) {
            if (!(sd_card_epld_read(kStatus) & kStatusWriteCrc)) continue;
            if (!(sd_card_epld_read(kTxCrc) & kCrcGood)) {
                mon_printf("sd_card_crc_check_write crc error\r\n");
                mon_printf("sd_card_write_sector failed: data crc\r\n");
                return 2;
            }
            if (++ctx->crc_confirmed >= count) break;
        }
        finished = ctx->crc_confirmed >= count;
    }
    if (!finished) {
        mon_printf("sd_card_write_sector failed: timeout\r\n");
        return 3;
    }
    // Good CRCs only tell that the data arrived; the write counts as done once the card is ready
    // again.
    if (!sd_card_is_card_ready(ctx)) {
        mon_printf("sd_card_write_sector: card failed to reach ready status\r\n");
        return 3;
    }
    return 0;
}
