/*
 * Drops stores to the status index and passes all others to IicRegisters.
 */
#include "sim_video_decoder.h"

namespace sim {

void VideoDecoder::store(unsigned index, uint8_t value) {
    if (index != hw::iic::kDecoderStatus) IicRegisters::store(index, value);
}

}  // namespace sim
