// The compact index of the resources: built in one walk of the document, searched without
// touching the document again.
#include "table/QueryIndex.h"

#include <cstring>
#include <new>

#include "table/ConflictManager.h"
#include "table/TableNames.h"
#include "table/Text.h"

namespace omru {
namespace {

// FNV-1a over the text as EqualIgnoringCase compares it: texts it takes for equal hash
// alike, so a key whose hash differs cannot match.
std::uint32_t HashIgnoringCase(const char* text) {
    std::uint32_t hash = 2166136261u;
    for (; *text != '\0'; ++text) {
        hash = (hash ^ static_cast<unsigned char>(text::ToUpper(*text))) * 16777619u;
    }
    return hash;
}

// A stored integer that a 16-bit key compares equal to: FindResource compares the int
// itself, so values outside 0 to 65535 never match.
bool IsKeyValue(int value) { return value >= 0 && value <= UINT16_MAX; }

}  // namespace

bool QueryIndex::Build(TiXmlElement* root) noexcept {
    Release();
    try {
        texts.assign(1, '\0');
        bool keysEnded = false;
        for (TiXmlElement* resource = root != nullptr ? ConflictManager::NextNamedChildElement(
                                                            root, names::kResource, nullptr)
                                                      : nullptr;
             resource != nullptr;
             resource = ConflictManager::NextNamedChildElement(root, names::kResource, resource)) {
            Add(resource, keysEnded);
        }
    } catch (const std::bad_alloc&) {
        Release();
        return false;
    }
    built = true;
    return true;
}

void QueryIndex::Drop() noexcept {
    asked = 0;
    Release();
}

void QueryIndex::Release() noexcept {
    built = false;
    // Swapped out rather than cleared, so that a dropped index holds no memory.
    std::vector<Key>().swap(keys);
    std::vector<Record>().swap(resources);
    std::string().swap(texts);
}

void QueryIndex::Add(TiXmlElement* resource, bool& keysEnded) {
    const ResourceFacts facts = FactsOf(resource);
    const ChosenHandler chosen = ChosenHandlerOf(resource);
    const char* sessionType = resource->Attribute(names::kSessionType);
    Record record{};
    record.element = resource;
    record.sessionType = sessionType != nullptr ? AddText(sessionType) : 0;
    record.clsid = chosen.kind == ChosenHandler::Kind::Found ? AddText(chosen.clsid) : 0;
    record.interfaceType = facts.interfaceType;
    record.interfaceNumber = facts.interfaceNumber;
    record.handlerCount = facts.handlerCount;
    record.userSpecified = chosen.userSpecified;
    record.readable = facts.readable;
    record.chosen = chosen.kind;
    resources.push_back(record);
    if (!keysEnded) {
        keysEnded = !AddKey(resource, sessionType);
    }
}

// FindResource's rules, read once for every key: a type that cannot be read ends every
// search; a number that cannot be read ends the searches of its type; a number is read
// only for a type that can match; a missing session type matches nothing.
bool QueryIndex::AddKey(const TiXmlElement* resource, const char* sessionType) {
    int storedType = 0;
    if (ConflictManager::ReadIntAttribute(resource, names::kInterfaceType, &storedType) !=
        TIXML_SUCCESS) {
        return false;
    }
    if (!IsKeyValue(storedType)) {
        return true;
    }
    const auto type = static_cast<std::uint16_t>(storedType);
    int storedNumber = 0;
    if (ConflictManager::ReadIntAttribute(resource, names::kInterfaceNumber, &storedNumber) !=
        TIXML_SUCCESS) {
        keys.push_back({type, 0, 0, kStopsType});
        return true;
    }
    if (IsKeyValue(storedNumber) && sessionType != nullptr) {
        keys.push_back({type, static_cast<std::uint16_t>(storedNumber),
                        HashIgnoringCase(sessionType),
                        static_cast<std::uint32_t>(resources.size() - 1)});
    }
    return true;
}

std::size_t QueryIndex::AddText(const char* text) {
    const std::size_t offset = texts.size();
    texts.append(text, std::strlen(text) + 1);
    return offset;
}

ChosenHandler QueryIndex::FindChosenHandler(std::uint16_t interfaceType,
                                            std::uint16_t interfaceNumber,
                                            const char* sessionType) const {
    const std::uint32_t hash = HashIgnoringCase(sessionType);
    for (const Key& key : keys) {
        if (key.interfaceType != interfaceType) {
            continue;
        }
        if (key.record == kStopsType) {
            break;
        }
        if (key.interfaceNumber != interfaceNumber || key.sessionTypeHash != hash) {
            continue;
        }
        const Record& record = resources[key.record];
        if (text::EqualIgnoringCase(texts.data() + record.sessionType, sessionType)) {
            return {record.chosen, record.userSpecified, texts.data() + record.clsid};
        }
    }
    return {};
}

ResourceFacts QueryIndex::Resource(std::int32_t resourceIndex) const {
    if (resourceIndex < 0 || static_cast<std::size_t>(resourceIndex) >= resources.size()) {
        return {};
    }
    const Record& record = resources[static_cast<std::size_t>(resourceIndex)];
    return {record.element,         record.readable,     record.interfaceType,
            record.interfaceNumber, record.handlerCount, texts.data() + record.sessionType};
}

}  // namespace omru
