/*
 * Carries a bubble snapshot over to an area of another shape, and to and from JSON. The conversion
 * works on fractions throughout, so only the proportions of the two areas affect the result.
 */
#include "session/BubbleSnapshot.h"

#include "session/DecodeTry.h"
#include "session/SessionJson.h"

#include <algorithm>

namespace norvale {

using platform::Decoded;
using platform::Json;

BubbleSnapshot BubbleSnapshot::converted(platform::Size from, platform::Size to) const {
    const double w0 = from.width, h0 = from.height, w1 = to.width, h1 = to.height;
    if (!(w0 > 0) || !(h0 > 0) || !(w1 > 0) || !(h1 > 0) || (w0 == w1 && h0 == h1)) return *this;
    // The smaller ratio makes the whole old area fit. From 1600 by 900 to 1000 by 1000, k is 0.625
    // and the scaled area 1000 by 562.5, with 218.75 free above and below. Size 0.24 becomes 0.135
    // and a centre y of 0.84 becomes 0.69125.
    const double k = std::min(h1 / h0, w1 / w0);
    BubbleSnapshot out = *this;
    // No size limit is applied here, so the result may fall outside the range of
    // BubbleStyle::clampedSize.
    out.size = size * (std::min(w0, h0) * k) / std::min(w1, h1);
    out.center.x = (center.x * w0 * k + (w1 - w0 * k) / 2) / w1;
    out.center.y = (center.y * h0 * k + (h1 - h0 * k) / 2) / h1;
    return out;
}

Json BubbleSnapshot::toJson() const {
    return Json{{"center", pointToJson(center)}, {"size", numberJson(size)}, {"visible", visible},
                {"framing", framing.toJson()}};
}

Decoded<BubbleSnapshot> BubbleSnapshot::fromJson(const Json& v, const std::string& path) {
    NORVALE_TRY(object, platform::ObjectReader::make(v, path));
    NORVALE_TRY(center, object->required<platform::Point>("center", platform::readPoint));
    NORVALE_TRY(size, object->requiredDouble("size"));
    NORVALE_TRY(visible, object->requiredBool("visible"));
    NORVALE_TRY(framing, object->required<BubbleFraming>("framing", [](const Json& j, const std::string& p) {
        return BubbleFraming::fromJson(j, p);
    }));
    return BubbleSnapshot{*center, *size, *visible, *framing};
}

}  // namespace norvale
