#include "tools/thtape/Picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace thtape {

namespace {

// 5 x 7 glyphs, one row a byte, bit 4 the leftmost column.
struct Glyph {
    char c;
    std::uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {';', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
};

const Glyph* findGlyph(char c)
{
    for (const auto& g : kFont)
        if (g.c == c)
            return &g;
    return nullptr;
}

constexpr int kScale = 4;                // font pixels to picture pixels
constexpr int kAdvance = 6 * kScale;     // glyph and one column of space
constexpr int kLineHeight = 10 * kScale; // glyph and three rows of space
constexpr Ycc kWhite{235, 128, 128};
constexpr Ycc kBlack{16, 128, 128};

std::uint8_t clampByte(double v)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Fills a rectangle of luma pixels and the chroma samples that lie within it;
// callers keep rectangles on chroma sample boundaries.
void fill(const Planes& p, int x0, int y0, int w, int h, const Ycc& c)
{
    x0 = std::clamp(x0, 0, p.width);
    y0 = std::clamp(y0, 0, p.height);
    const int x1 = std::clamp(x0 + w, 0, p.width);
    const int y1 = std::clamp(y0 + h, 0, p.height);
    if (x1 <= x0 || y1 <= y0)
        return;
    for (int y = y0; y < y1; ++y)
        std::memset(p.y + static_cast<std::ptrdiff_t>(y) * p.yStride + x0, c.y, static_cast<std::size_t>(x1 - x0));
    const int cx0 = x0 >> p.chromaShiftX;
    const int cx1 = x1 >> p.chromaShiftX;
    const int cy0 = y0 >> p.chromaShiftY;
    const int cy1 = y1 >> p.chromaShiftY;
    for (int y = cy0; y < cy1; ++y) {
        std::memset(p.cb + static_cast<std::ptrdiff_t>(y) * p.cStride + cx0, c.cb, static_cast<std::size_t>(cx1 - cx0));
        std::memset(p.cr + static_cast<std::ptrdiff_t>(y) * p.cStride + cx0, c.cr, static_cast<std::size_t>(cx1 - cx0));
    }
}

// Text is drawn in luma only, on a neutral panel, so it needs no chroma.
void drawText(const Planes& p, int x, int y, const std::string& text)
{
    for (char ch : text) {
        if (const Glyph* g = findGlyph(ch)) {
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g->rows[row] & (0x10 >> col))
                        for (int dy = 0; dy < kScale; ++dy) {
                            const int py = y + row * kScale + dy;
                            const int px = x + col * kScale;
                            if (py < 0 || py >= p.height || px < 0 || px + kScale > p.width)
                                continue;
                            std::memset(p.y + static_cast<std::ptrdiff_t>(py) * p.yStride + px, kBlack.y, kScale);
                        }
        }
        x += kAdvance;
    }
}

// The text panel, centred above `bottom`.
void drawPanel(const Planes& p, int bottom, const std::vector<std::string>& lines)
{
    std::size_t longest = 0;
    for (const auto& l : lines)
        longest = std::max(longest, l.size());
    const int margin = 4 * kScale;
    const int panelWidth = (static_cast<int>(longest) * kAdvance - kScale + 2 * margin + 7) & ~7;
    const int panelHeight = (static_cast<int>(lines.size()) * kLineHeight - 3 * kScale + 2 * margin + 7) & ~7;
    const int panelX = (p.width - panelWidth) / 2 & ~7;
    const int panelY = (bottom - panelHeight) / 2 & ~7;
    fill(p, panelX, panelY, panelWidth, panelHeight, kWhite);
    for (std::size_t i = 0; i < lines.size(); ++i)
        drawText(p, panelX + margin, panelY + margin + static_cast<int>(i) * kLineHeight, lines[i]);
}

// The camcorder picture's figures, in levels: the texture's reach around the
// scene's colour, and the noise's (a triangular distribution). With them the
// DV encoder fills every frame's bits, as it does for a moving, noisy scene;
// more detail or noise would cost a decoder no more.
constexpr int kLumaDetail = 40;
constexpr int kChromaDetail = 12;
constexpr int kLumaNoise = 8;
constexpr int kChromaNoise = 4;

constexpr int kTextureBits = 10;
constexpr int kTextureSize = 1 << kTextureBits;
constexpr int kTextureMask = kTextureSize - 1;

std::uint8_t clampInt(int v, int low, int high)
{
    return static_cast<std::uint8_t>(std::clamp(v, low, high));
}

std::uint64_t splitMix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A texture that tiles, values from -127 to 127: octaves of value noise from
// coarse (64-pixel cells) to single pixels, the fine ones as strong as
// foliage, gravel or fabric make them in a scene.
const std::vector<std::int8_t>& cameraTexture()
{
    static const std::vector<std::int8_t> texture = [] {
        struct Octave {
            int cell;
            float weight;
        };
        constexpr Octave kOctaves[] = {{64, 1.0f}, {32, 0.8f}, {16, 0.6f}, {8, 0.5f}, {4, 0.4f}, {2, 0.3f}, {1, 0.2f}};
        std::vector<float> sum(static_cast<std::size_t>(kTextureSize) * kTextureSize, 0.0f);
        std::uint64_t state = 0x7E57;
        for (const Octave& o : kOctaves) {
            const int n = kTextureSize / o.cell;
            std::vector<float> lattice(static_cast<std::size_t>(n) * n);
            for (float& v : lattice)
                v = static_cast<float>(splitMix(state) >> 40) / static_cast<float>(1 << 23) - 1.0f;
            auto node = [&](int i, int j) {
                return lattice[static_cast<std::size_t>((j % n) * n + (i % n))];
            };
            for (int y = 0; y < kTextureSize; ++y) {
                const int j = y / o.cell;
                float fy = static_cast<float>(y % o.cell) / static_cast<float>(o.cell);
                fy = fy * fy * (3 - 2 * fy);
                for (int x = 0; x < kTextureSize; ++x) {
                    const int i = x / o.cell;
                    float fx = static_cast<float>(x % o.cell) / static_cast<float>(o.cell);
                    fx = fx * fx * (3 - 2 * fx);
                    const float top = node(i, j) + (node(i + 1, j) - node(i, j)) * fx;
                    const float bottom = node(i, j + 1) + (node(i + 1, j + 1) - node(i, j + 1)) * fx;
                    sum[static_cast<std::size_t>(y) * kTextureSize + static_cast<std::size_t>(x)] +=
                        o.weight * (top + (bottom - top) * fy);
                }
            }
        }
        float peak = 0;
        for (float v : sum)
            peak = std::max(peak, std::abs(v));
        std::vector<std::int8_t> out(sum.size());
        for (std::size_t k = 0; k < sum.size(); ++k)
            out[k] = static_cast<std::int8_t>(std::lround(sum[k] / peak * 127));
        return out;
    }();
    return texture;
}

// Adds noise of up to +-amplitude levels, a triangular distribution (the sum
// of two bytes), four samples from each draw.
void addNoise(std::uint8_t* plane, int stride, int width, int height, int amplitude, int low, int high,
              std::uint64_t& state)
{
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint64_t bits = 0;
        for (int x = 0; x < width; ++x) {
            if ((x & 3) == 0)
                bits = splitMix(state);
            const int n = (static_cast<int>(bits & 0xFF) + static_cast<int>(bits >> 8 & 0xFF) - 255) * amplitude / 255;
            bits >>= 16;
            row[x] = clampInt(row[x] + n, low, high);
        }
    }
}

} // namespace

Ycc toYcc(const Rgb& rgb)
{
    const double r = rgb.r / 255.0;
    const double g = rgb.g / 255.0;
    const double b = rgb.b / 255.0;
    return {clampByte(16.0 + 65.481 * r + 128.553 * g + 24.966 * b),
            clampByte(128.0 - 37.797 * r - 74.203 * g + 112.0 * b),
            clampByte(128.0 + 112.0 * r - 93.786 * g - 18.214 * b)};
}

bool fontHasCharacter(char c)
{
    return c == ' ' || findGlyph(c) != nullptr;
}

void drawPicture(const Planes& p, const Rgb& colour, const std::vector<std::string>& lines)
{
    fill(p, 0, 0, p.width, p.height, toYcc(colour));

    // Step wedge of eight greys from black to white along the bottom.
    const int wedgeHeight = p.height / 8 & ~7;
    const int stepWidth = p.width / 8 & ~7;
    for (int i = 0; i < 8; ++i) {
        const auto level = static_cast<std::uint8_t>(16 + (235 - 16) * i / 7);
        fill(p, i * stepWidth, p.height - wedgeHeight, i == 7 ? p.width - 7 * stepWidth : stepWidth, wedgeHeight,
             {level, 128, 128});
    }
    drawPanel(p, p.height - wedgeHeight, lines);
}

void drawCamcorderPicture(const Planes& p, const Rgb& colour, const std::vector<std::string>& lines, long long frame)
{
    const Ycc base = toYcc(colour);
    const std::vector<std::int8_t>& texture = cameraTexture();
    // A slow pan, not a multiple of the 8-pixel blocks: every block changes every frame.
    const int panX = static_cast<int>(frame * 3 & kTextureMask);
    const int panY = static_cast<int>(frame & kTextureMask);
    auto at = [&](int x, int y) {
        const int row = (y + panY) & kTextureMask, column = (x + panX) & kTextureMask;
        return texture[static_cast<std::size_t>(row << kTextureBits | column)];
    };
    for (int y = 0; y < p.height; ++y) {
        std::uint8_t* row = p.y + static_cast<std::ptrdiff_t>(y) * p.yStride;
        for (int x = 0; x < p.width; ++x)
            row[x] = clampInt(base.y + at(x, y) * kLumaDetail / 127, 16, 235);
    }
    const int cw = p.width >> p.chromaShiftX, ch = p.height >> p.chromaShiftY;
    for (int y = 0; y < ch; ++y) {
        std::uint8_t* cb = p.cb + static_cast<std::ptrdiff_t>(y) * p.cStride;
        std::uint8_t* cr = p.cr + static_cast<std::ptrdiff_t>(y) * p.cStride;
        for (int x = 0; x < cw; ++x) {
            // Other places in the same texture, so that hue varies apart from brightness.
            const int lx = x << p.chromaShiftX, ly = y << p.chromaShiftY;
            cb[x] = clampInt(base.cb + at(lx + 331, ly + 517) * kChromaDetail / 127, 16, 240);
            cr[x] = clampInt(base.cr + at(lx + 709, ly + 263) * kChromaDetail / 127, 16, 240);
        }
    }

    drawPanel(p, p.height, lines);

    // The sensor's noise, over everything, the panel too.
    std::uint64_t state = static_cast<std::uint64_t>(frame) * 0x2545F4914F6CDD1DULL + 0x5EED;
    addNoise(p.y, p.yStride, p.width, p.height, kLumaNoise, 16, 235, state);
    addNoise(p.cb, p.cStride, cw, ch, kChromaNoise, 16, 240, state);
    addNoise(p.cr, p.cStride, cw, ch, kChromaNoise, 16, 240, state);
}

} // namespace thtape
