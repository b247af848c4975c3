#include "Engine/Audio/AudioFileDecoder.h"

#include "Engine/Audio/AudioError.h"
#include "Engine/Audio/AudioFormat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <array>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

namespace corvane::AudioFileDecoder {

namespace {

//! Self-contained containers of audio and video. Everything else, above all the demuxers
//! that follow references to other files or URLs (playlists, concat lists, image
//! sequences, session descriptions), is refused.
constexpr std::array allowedFormats {
    std::string_view("wav"), std::string_view("w64"), std::string_view("mp3"), std::string_view("flac"),
    std::string_view("ogg"), std::string_view("matroska"), std::string_view("webm"), std::string_view("mov"),
    std::string_view("mp4"), std::string_view("m4a"), std::string_view("3gp"), std::string_view("3g2"),
    std::string_view("aac"), std::string_view("aiff"), std::string_view("caf"), std::string_view("au"),
    std::string_view("amr"), std::string_view("ac3"), std::string_view("eac3"), std::string_view("asf"),
    std::string_view("avi"), std::string_view("flv"), std::string_view("mpegts"), std::string_view("mpeg"),
    std::string_view("wv"), std::string_view("ape"), std::string_view("tta"), std::string_view("dsf"),
    std::string_view("mpc"), std::string_view("mpc8"), std::string_view("dts"), std::string_view("truehd"),
};

constexpr const char* formatWhitelist =
    "wav,w64,mp3,flac,ogg,matroska,webm,mov,mp4,m4a,3gp,3g2,aac,aiff,caf,au,amr,ac3,eac3,asf,avi,flv,mpegts,"
    "mpeg,wv,ape,tta,dsf,mpc,mpc8,dts,truehd";

[[noreturn]] void fail(AudioError::Code code = AudioError::Code::unreadable)
{
    throw AudioError(code);
}

bool allowed(const AVInputFormat* format)
{
    if (!format || !format->name) {
        return false;
    }
    // A demuxer's name lists the formats it reads, such as "mov,mp4,m4a,3gp,3g2,mj2".
    std::string_view names(format->name);
    while (!names.empty()) {
        const auto comma = names.find(',');
        const auto name = names.substr(0, comma);
        for (auto accepted : allowedFormats) {
            if (name == accepted) {
                return true;
            }
        }
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    return false;
}

struct Dictionary {
    AVDictionary* value = nullptr;
    ~Dictionary() { av_dict_free(&value); }
};

struct Input {
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    ~Input()
    {
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        avio_closep(&io);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
};

//! Opens the file through the "file" protocol alone, probes it and keeps only an allowed
//! container. The "file:" prefix keeps a name such as "concat:a|b" a plain file name.
void openContainer(Input& input, const std::filesystem::path& file)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        fail();
    }
    const std::string url = "file:" + std::filesystem::absolute(file, error).string();
    Dictionary ioOptions;
    av_dict_set(&ioOptions.value, "protocol_whitelist", "file", 0);
    if (avio_open2(&input.io, url.c_str(), AVIO_FLAG_READ, nullptr, &ioOptions.value) < 0) {
        fail();
    }
    const AVInputFormat* format = nullptr;
    if (av_probe_input_buffer2(input.io, &format, url.c_str(), nullptr, 0, 0) < 0 || !allowed(format)) {
        fail();
    }
    input.format = avformat_alloc_context();
    if (!input.format) {
        fail();
    }
    input.format->pb = input.io;
    input.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    Dictionary options;
    av_dict_set(&options.value, "protocol_whitelist", "file", 0);
    av_dict_set(&options.value, "format_whitelist", formatWhitelist, 0);
    av_dict_set(&options.value, "enable_drefs", "0", 0);
    if (avformat_open_input(&input.format, url.c_str(), format, &options.value) < 0) {
        // avformat_open_input frees the context on failure.
        input.format = nullptr;
        fail();
    }
    if (avformat_find_stream_info(input.format, nullptr) < 0) {
        fail();
    }
}

//! The first audio track, with its decoder open; `noAudioTrack` when there is none.
AVStream* openFirstAudioTrack(Input& input)
{
    AVStream* track = nullptr;
    for (unsigned i = 0; i < input.format->nb_streams; ++i) {
        auto* stream = input.format->streams[i];
        if (!track && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            track = stream;
        } else {
            stream->discard = AVDISCARD_ALL;
        }
    }
    if (!track) {
        fail(AudioError::Code::noAudioTrack);
    }
    const AVCodec* decoder = avcodec_find_decoder(track->codecpar->codec_id);
    if (!decoder) {
        fail();
    }
    input.codec = avcodec_alloc_context3(decoder);
    if (!input.codec || avcodec_parameters_to_context(input.codec, track->codecpar) < 0
        || avcodec_open2(input.codec, decoder, nullptr) < 0) {
        fail();
    }
    return track;
}

//! Converts one decoded frame (or, with none, the converter's tail) and appends it.
void resample(Input& input, const AVFrame* frame, std::vector<float>& out)
{
    if (frame && !input.resampler) {
        AVChannelLayout layout {};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&frame->ch_layout) == 0) {
            av_channel_layout_default(&layout, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 1);
        } else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
            fail();
        }
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        const int made = swr_alloc_set_opts2(&input.resampler, &mono, AV_SAMPLE_FMT_FLT,
                                             static_cast<int>(AudioFormat::sampleRate), &layout,
                                             static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        if (made < 0 || swr_init(input.resampler) < 0) {
            fail();
        }
    }
    if (!input.resampler) {
        return;
    }
    const int inFrames = frame ? frame->nb_samples : 0;
    const int capacity = swr_get_out_samples(input.resampler, inFrames);
    if (capacity < 0) {
        fail();
    }
    const auto start = out.size();
    out.resize(start + static_cast<std::size_t>(capacity));
    auto* target = reinterpret_cast<uint8_t*>(out.data() + start);
    const int produced = swr_convert(input.resampler, &target, capacity,
                                     frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inFrames);
    if (produced < 0) {
        fail();
    }
    out.resize(start + static_cast<std::size_t>(produced));
}

//! Takes every frame the decoder has ready.
void drainDecoder(Input& input, std::vector<float>& out)
{
    for (;;) {
        const int status = avcodec_receive_frame(input.codec, input.frame);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return;
        }
        if (status < 0) {
            fail();
        }
        resample(input, input.frame, out);
        av_frame_unref(input.frame);
    }
}

//! The track's own declared length in seconds, or 0 when the container does not say.
//! (The container's length is that of its longest track, so it cannot be used here.)
//! A length that FFmpeg guessed from the bitrate (a raw AAC stream, a variable-bitrate MP3
//! without a header of frame counts) is no declaration: it can be several times too long.
double declaredSeconds(const AVFormatContext* format, const AVStream* track)
{
    if (format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
        return 0;
    }
    if (track->duration > 0 && track->time_base.den > 0) {
        return static_cast<double>(track->duration) * av_q2d(track->time_base);
    }
    return 0;
}

} // namespace

std::vector<float> decodeFile(const std::filesystem::path& file)
{
    // FFmpeg's own warnings about odd files would go to standard error; failures are
    // reported through our errors instead.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    Input input;
    if (!input.packet || !input.frame) {
        fail();
    }
    openContainer(input, file);
    const AVStream* track = openFirstAudioTrack(input);
    std::vector<float> samples;
    for (;;) {
        const int status = av_read_frame(input.format, input.packet);
        if (status == AVERROR_EOF) {
            break;
        }
        if (status < 0) {
            fail();
        }
        if (input.packet->stream_index == track->index) {
            const int sent = avcodec_send_packet(input.codec, input.packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                fail();
            }
            drainDecoder(input, samples);
        }
        av_packet_unref(input.packet);
    }
    if (avcodec_send_packet(input.codec, nullptr) < 0) {
        fail();
    }
    drainDecoder(input, samples);
    resample(input, nullptr, samples);
    // A file that ends well before its declared length was cut off or failed half-way.
    const double declared = declaredSeconds(input.format, track);
    const double decoded = static_cast<double>(samples.size()) / AudioFormat::sampleRate;
    if (declared > 0 && decoded < declared * 0.9 - 0.1) {
        fail();
    }
    return samples;
}

asio::awaitable<std::vector<float>> decode(std::filesystem::path file)
{
    co_return decodeFile(file);
}

} // namespace corvane::AudioFileDecoder
