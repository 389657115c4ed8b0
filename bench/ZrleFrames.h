// SPDX-License-Identifier: MIT
#pragma once

#include "StandInRfbServer.h"

#include <QByteArray>
#include <QImage>
#include <QRandomGenerator>
#include <QRect>
#include <QSize>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

/// The display benches' frames: pictures of a guest's screen and whole ZRLE updates of them, as a common server encodes them.
namespace ZrleFrames {

/// Smooth gradients with noise, as a photograph or a video on the guest's screen; `phase` moves the gradients.
inline QImage photoPicture(QSize size, int phase)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator noise(quint32(phase + 7));
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int grain = int(noise.bounded(12)) - 6;
            const int red = 128 + int(100 * std::sin((x + phase * 40) / 300.0)) + grain;
            const int green = 128 + int(90 * std::cos((y + phase * 25) / 200.0)) + grain;
            const int blue = (x + y + phase * 30) * 255 / (size.width() + size.height() + 200) + grain;
            line[x] = qRgb(std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255));
        }
    }
    return image;
}

inline QByteArray cpixel(QRgb colour)
{
    return QByteArray(1, char(qBlue(colour))) + char(qGreen(colour)) + char(qRed(colour));
}

/// Runs of one palette entry: the index (with the top bit when the run is longer than one), then the length.
inline QByteArray paletteRuns(const std::vector<QRgb> &pixels, const std::vector<QRgb> &palette)
{
    QByteArray runs;
    for (std::size_t index = 0; index < pixels.size();) {
        std::size_t end = index + 1;
        while (end < pixels.size() && pixels[end] == pixels[index])
            ++end;
        const auto entry = char(std::find(palette.begin(), palette.end(), pixels[index]) - palette.begin());
        std::size_t run = end - index;
        if (run == 1) {
            runs += entry;
        } else {
            runs += char(entry | 0x80);
            for (run -= 1; run >= 255; run -= 255)
                runs += char(255);
            runs += char(run);
        }
        index = end;
    }
    return runs;
}

/// Palette indices packed 1, 2 or 4 to a byte, each row starting on a byte.
inline QByteArray packedIndices(const std::vector<QRgb> &pixels, const std::vector<QRgb> &palette, int width)
{
    const int bits = palette.size() == 2 ? 1 : palette.size() <= 4 ? 2 : 4;
    QByteArray packed;
    for (std::size_t row = 0; row < pixels.size() / std::size_t(width); ++row) {
        int byte = 0;
        int used = 0;
        for (int column = 0; column < width; ++column) {
            const auto entry
                = int(std::find(palette.begin(), palette.end(), pixels[row * std::size_t(width) + std::size_t(column)]) - palette.begin());
            byte = byte << bits | entry;
            used += bits;
            if (used == 8) {
                packed += char(byte);
                byte = used = 0;
            }
        }
        if (used > 0)
            packed += char(byte << (8 - used));
    }
    return packed;
}

/// ZRLE tiles as a common server encodes them: solid; packed palette or palette runs, whichever is smaller; else raw.
inline QByteArray tiles(const QImage &image)
{
    QByteArray encoded;
    for (int ty = 0; ty < image.height(); ty += 64)
        for (int tx = 0; tx < image.width(); tx += 64) {
            const QRect tile = QRect(tx, ty, 64, 64).intersected(image.rect());
            std::vector<QRgb> palette;
            std::vector<QRgb> pixels;
            for (int y = tile.top(); y <= tile.bottom(); ++y)
                for (int x = tile.left(); x <= tile.right(); ++x) {
                    const QRgb colour = image.pixel(x, y) & 0xFFFFFF;
                    pixels.push_back(colour);
                    if (palette.size() <= 127 && std::find(palette.begin(), palette.end(), colour) == palette.end())
                        palette.push_back(colour);
                }
            QByteArray colours;
            for (const QRgb colour : palette)
                colours += cpixel(colour);
            if (palette.size() == 1) {
                encoded += char(1) + colours;
            } else if (palette.size() <= 127) {
                const QByteArray runs = char(128 + palette.size()) + colours + paletteRuns(pixels, palette);
                const QByteArray packed
                    = palette.size() <= 16 ? char(palette.size()) + colours + packedIndices(pixels, palette, tile.width()) : QByteArray();
                encoded += !packed.isEmpty() && packed.size() < runs.size() ? packed : runs;
            } else {
                encoded += char(0);
                for (const QRgb colour : pixels)
                    encoded += cpixel(colour);
            }
        }
    return encoded;
}

/// Whole ZRLE updates, each ending in a full flush so that they may be replayed in any order on one stream;
/// the third is the first with the stream's header, to be sent first.
inline std::array<QByteArray, 3> updates(const std::array<QImage, 2> &pictures)
{
    z_stream stream {};
    deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    std::array<char, 64> header {};
    stream.next_out = reinterpret_cast<Bytef *>(header.data());
    stream.avail_out = uInt(header.size());
    deflate(&stream, Z_FULL_FLUSH);
    const QByteArray streamHeader(header.data(), qsizetype(header.size() - stream.avail_out));
    std::array<QByteArray, 3> result;
    for (std::size_t index = 0; index < pictures.size(); ++index) {
        QByteArray encoded = tiles(pictures[index]);
        QByteArray data(int(deflateBound(&stream, uLong(encoded.size()))) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef *>(encoded.data());
        stream.avail_in = uInt(encoded.size());
        stream.next_out = reinterpret_cast<Bytef *>(data.data());
        stream.avail_out = uInt(data.size());
        deflate(&stream, Z_FULL_FLUSH);
        data.resize(data.size() - qsizetype(stream.avail_out));
        const QByteArray head
            = StandInRfbServer::updateHeader(1) + StandInRfbServer::rectangleHeader(QRect(QPoint(), pictures[0].size()), 16);
        result[index] = head + StandInRfbServer::u32(quint32(data.size())) + data;
        if (index == 0)
            result[2] = head + StandInRfbServer::u32(quint32(streamHeader.size() + data.size())) + streamHeader + data;
    }
    deflateEnd(&stream);
    return result;
}

} // namespace ZrleFrames
