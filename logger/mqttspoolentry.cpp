/*
 * Packs an MQTT message into one byte string and unpacks it again. Only the topic's length is
 * stored: the payload is whatever follows, so decode() needs exactly the bytes encode() returned.
 */
#include "logger/mqttspoolentry.h"

namespace mqttspoolentry {

namespace {

constexpr char Format = 1;
constexpr int HeaderBytes = 4;

} // namespace

QByteArray encode(const MqttMessage &message)
{
    // Topics are short (a prefix, an address, a name); a longer one is no
    // topic a broker takes either.
    const int topicBytes = int(std::min<qsizetype>(message.topic.size(), 0xffff));
    QByteArray bytes;
    bytes.reserve(HeaderBytes + topicBytes + int(message.payload.size()));
    bytes += Format;
    bytes += char(message.retain ? 1 : 0);
    // Low byte first: a 300-byte topic gives 44 and 1, which decode() joins as 44 + 1 * 256.
    bytes += char(topicBytes & 0xff);
    bytes += char((topicBytes >> 8) & 0xff);
    bytes += message.topic.left(topicBytes);
    bytes += message.payload;
    return bytes;
}

std::optional<MqttMessage> decode(const QByteArray &bytes)
{
    if (bytes.size() < HeaderBytes || bytes.at(0) != Format || (quint8(bytes.at(1)) & ~1u) != 0)
        return std::nullopt;
    const int topicBytes = int(quint8(bytes.at(2))) | (int(quint8(bytes.at(3))) << 8);
    // A length that ends exactly at the last byte is accepted, as the payload may be empty; an
    // empty topic is not.
    if (topicBytes == 0 || HeaderBytes + topicBytes > bytes.size())
        return std::nullopt;
    MqttMessage message;
    message.retain = (bytes.at(1) & 1) != 0;
    message.topic = bytes.mid(HeaderBytes, topicBytes);
    message.payload = bytes.mid(HeaderBytes + topicBytes);
    return message;
}

} // namespace mqttspoolentry
