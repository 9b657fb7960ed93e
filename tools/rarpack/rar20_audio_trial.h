// The audio trial: sampled sound run through the decoder's predictor (audio_predictor.h)
// to find the symbols that code it, without the predictor's byte-to-byte dependence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_predictor.h"
#include "rar_format.h"

namespace rar20 {

// Codes in[0, n) in audio mode on `channels` interleaved channels (1..4): the byte at in[i]
// belongs to channel (cur_channel + i) % channels. channel[0..channels), channel_delta and
// cur_channel are the predictor's state before, and after on return: the very state that
// audio_predict_begin and audio_predict_end, one byte at a time, would leave. symbols[i]
// gets the symbol of in[i], and freq[c][symbol] counts the symbols of channel c.
//
// The decoder cannot know a byte before it predicts it, so its predictor runs one byte
// after another. The encoder knows them all, and then only the weights depend on what
// went before: a byte's step (its difference to the channel's byte before, as a signed
// byte) is the same whatever was predicted, since the output equals the byte modulo 256,
// and so are the histories built from the steps. Between two weight updates (every 32
// bytes of a channel) every byte's prediction, symbol and error terms are independent of
// one another, and are formed 8 at a time in vector lanes.
void audio_trial(const unsigned char* in, size_t n, int channels, AudioChannel* channel,
                 int32_t& channel_delta, int& cur_channel, uint8_t* symbols,
                 uint32_t (*freq)[AUDIO_SYMBOLS]);

}  // namespace rar20
