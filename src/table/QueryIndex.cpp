// The compact index of the resources and the disabled implementations: built in one walk of
// the root's children, searched without touching the document again.
#include "table/QueryIndex.h"

#include <cstring>
#include <new>

#include "table/TableNames.h"
#include "table/TableWalk.h"
#include "table/Text.h"

namespace omru {
namespace {

constexpr std::uint32_t kFnvOffset = 2166136261u;
constexpr std::uint32_t kFnvPrime = 16777619u;

// FNV-1a over the text as EqualIgnoringCase compares it: texts it takes for equal hash
// alike, so that an entry whose hash differs cannot match.
std::uint32_t HashIgnoringCase(const char* text) {
    std::uint32_t hash = kFnvOffset;
    for (; *text != '\0'; ++text) {
        hash = (hash ^ static_cast<unsigned char>(text::ToUpper(*text))) * kFnvPrime;
    }
    return hash;
}

// A resource key's hash: its session type's, with the two numbers after it.
std::uint32_t HashKey(std::uint16_t interfaceType, std::uint16_t interfaceNumber,
                      const char* sessionType) {
    std::uint32_t hash = HashIgnoringCase(sessionType);
    for (const std::uint16_t word : {interfaceType, interfaceNumber}) {
        hash = (hash ^ (word & 0xFFu)) * kFnvPrime;
        hash = (hash ^ (word >> 8)) * kFnvPrime;
    }
    return hash;
}

// The slot a hash starts its search at: FNV's low bits alone follow the last bytes too
// closely, so they are mixed with the high ones first.
std::size_t FirstSlot(std::uint32_t hash, std::size_t mask) {
    hash ^= hash >> 16;
    hash *= 0x85EBCA6Bu;
    hash ^= hash >> 13;
    return hash & mask;
}

// A stored integer that a 16-bit key compares equal to: FindResource compares the int
// itself, so values outside 0 to 65535 never match.
bool IsKeyValue(int value) { return value >= 0 && value <= UINT16_MAX; }

}  // namespace

template <typename SameKey>
std::uint32_t PositionTable::Find(std::uint32_t hash, SameKey sameKey) const {
    if (slots.empty()) {
        return kNone;
    }
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = FirstSlot(hash, mask); slots[at].position != kNone;
         at = (at + 1) & mask) {
        // The hash only rules candidates out: two keys may share it.
        if (slots[at].hash == hash && sameKey(slots[at].position)) {
            return slots[at].position;
        }
    }
    return kNone;
}

bool PositionTable::Add(std::uint32_t hash, std::uint32_t position) {
    if ((used + 1) * 2 > slots.size() && !Grow()) {
        return false;
    }
    return Place(hash, position);
}

// The entry goes to the first free slot from where its hash starts; the run of filled slots
// it joins, with the runs on either side, must stay within kLongestRun.
bool PositionTable::Place(std::uint32_t hash, std::uint32_t position) {
    const std::size_t mask = slots.size() - 1;
    std::size_t at = FirstSlot(hash, mask);
    for (std::size_t probed = 1; slots[at].position != kNone; ++probed) {
        if (probed >= kLongestRun) {
            return false;
        }
        at = (at + 1) & mask;
    }
    std::size_t run = 1;
    for (std::size_t before = (at - 1) & mask;
         slots[before].position != kNone && run <= kLongestRun; before = (before - 1) & mask) {
        ++run;
    }
    for (std::size_t after = (at + 1) & mask; slots[after].position != kNone && run <= kLongestRun;
         after = (after + 1) & mask) {
        ++run;
    }
    if (run > kLongestRun) {
        return false;
    }
    slots[at] = {hash, position};
    ++used;
    return true;
}

bool PositionTable::Grow() {
    std::vector<Slot> old(slots.empty() ? 16 : slots.size() * 2, Slot{0, kNone});
    old.swap(slots);
    used = 0;
    for (const Slot& slot : old) {
        if (slot.position != kNone && !Place(slot.hash, slot.position)) {
            return false;
        }
    }
    return true;
}

void PositionTable::Release() noexcept {
    std::vector<Slot>().swap(slots);
    used = 0;
}

bool QueryIndex::Build(TiXmlElement* root) noexcept {
    Release();
    try {
        texts.assign(1, '\0');
        // One walk for both kinds of entry, each with the stopping rule of its walk by name
        // (NextNamedChildElement): it ends at a node of that name that is not an element.
        bool disabledEnded = false;
        for (TiXmlNode* node = root != nullptr ? root->FirstChild() : nullptr;
             node != nullptr && !(resourcesEnded && disabledEnded); node = node->NextSibling()) {
            const std::string& name = node->ValueStr();
            if (name == names::kResource && !resourcesEnded) {
                TiXmlElement* resource = node->ToElement();
                resourcesEnded = resource == nullptr;
                if (resource != nullptr && !AddResource(resource)) {
                    return Refuse();
                }
            } else if (name == names::kDisabledOmru && !disabledEnded) {
                TiXmlElement* entry = node->ToElement();
                disabledEnded = entry == nullptr;
                if (entry != nullptr && !AddDisabledEntry(entry)) {
                    return Refuse();
                }
            }
        }
    } catch (const std::bad_alloc&) {
        Release();
        return false;
    }
    built = true;
    return true;
}

bool QueryIndex::Refuse() noexcept {
    Release();
    refused = true;
    return false;
}

void QueryIndex::Drop() noexcept {
    asked = 0;
    refused = false;
    Release();
}

void QueryIndex::Release() noexcept {
    built = false;
    keysEnded = false;
    resourcesEnded = false;
    // Swapped out rather than cleared, so that a dropped index holds no memory.
    std::vector<Record>().swap(resources);
    std::vector<DisabledEntry>().swap(disabled);
    std::vector<std::uint64_t>().swap(stoppedTypes);
    keys.Release();
    disabledKeys.Release();
    std::string().swap(texts);
}

bool QueryIndex::AddResource(TiXmlElement* resource) {
    Record record{};
    record.element = resource;
    const char* sessionType = resource->Attribute(names::kSessionType);
    record.sessionType = sessionType != nullptr ? AddText(sessionType) : 0;
    // Room for the longest clsid handed out, so that describing the resource again after
    // an edit needs no memory.
    record.clsid = texts.size();
    texts.append(OMRUCM_GUID_BUFFER_SIZE, '\0');
    Describe(record);
    resources.push_back(record);
    return keysEnded || AddKey(static_cast<std::uint32_t>(resources.size() - 1));
}

void QueryIndex::Describe(Record& record) noexcept {
    const ResourceFacts facts = FactsOf(record.element);
    const ChosenHandler chosen = ChosenHandlerOf(record.element);
    record.interfaceType = facts.interfaceType;
    record.interfaceNumber = facts.interfaceNumber;
    record.handlerCount = facts.handlerCount;
    record.readable = facts.readable;
    record.userSpecified = chosen.userSpecified;
    record.chosen = chosen.kind;
    if (chosen.kind == ChosenHandler::Kind::Found) {
        // A clsid found is one that fits the caller's buffer, and so this room.
        std::memcpy(&texts[record.clsid], chosen.clsid, std::strlen(chosen.clsid) + 1);
    }
}

// FindResource's rules, read once for every resource: a type that cannot be read ends every
// search; a number that cannot be read ends the searches of its type; a number is read only
// for a type that can match; a missing session type matches nothing; the first resource of
// a key is the one found.
bool QueryIndex::AddKey(std::uint32_t position) {
    const Record& record = resources[position];
    int storedType = 0;
    if (walk::ReadIntAttribute(record.element, names::kInterfaceType, &storedType) !=
        TIXML_SUCCESS) {
        keysEnded = true;
        return true;
    }
    if (!IsKeyValue(storedType)) {
        return true;
    }
    const auto type = static_cast<std::uint16_t>(storedType);
    if (TypeStopped(type)) {
        return true;
    }
    int storedNumber = 0;
    if (walk::ReadIntAttribute(record.element, names::kInterfaceNumber, &storedNumber) !=
        TIXML_SUCCESS) {
        StopType(type);
        return true;
    }
    if (!IsKeyValue(storedNumber) || record.sessionType == 0) {
        return true;
    }
    const auto number = static_cast<std::uint16_t>(storedNumber);
    const char* sessionType = texts.data() + record.sessionType;
    return FindResource(type, number, sessionType) != kNoResource ||
           keys.Add(HashKey(type, number, sessionType), position);
}

bool QueryIndex::AddDisabledEntry(TiXmlElement* entry) {
    const char* clsid = entry->Attribute(names::kClsid);
    if (clsid == nullptr || FindDisabledEntry(clsid) != nullptr) {
        return true;
    }
    disabled.push_back({entry, AddText(clsid)});
    return disabledKeys.Add(HashIgnoringCase(clsid),
                            static_cast<std::uint32_t>(disabled.size() - 1));
}

bool QueryIndex::TypeStopped(std::uint16_t interfaceType) const {
    return !stoppedTypes.empty() &&
           ((stoppedTypes[interfaceType / 64] >> (interfaceType % 64)) & 1u) != 0;
}

void QueryIndex::StopType(std::uint16_t interfaceType) {
    if (stoppedTypes.empty()) {
        stoppedTypes.assign((UINT16_MAX + 1) / 64, 0);
    }
    stoppedTypes[interfaceType / 64] |= std::uint64_t{1} << (interfaceType % 64);
}

std::size_t QueryIndex::AddText(const char* text) {
    const std::size_t offset = texts.size();
    texts.append(text, std::strlen(text) + 1);
    return offset;
}

std::size_t QueryIndex::FindResource(std::uint16_t interfaceType, std::uint16_t interfaceNumber,
                                     const char* sessionType) const {
    const std::uint32_t found =
        keys.Find(HashKey(interfaceType, interfaceNumber, sessionType), [&](std::uint32_t at) {
            const Record& record = resources[at];
            return record.interfaceType == interfaceType &&
                   record.interfaceNumber == interfaceNumber &&
                   text::EqualIgnoringCase(texts.data() + record.sessionType, sessionType);
        });
    return found != PositionTable::kNone ? found : kNoResource;
}

ChosenHandler QueryIndex::FindChosenHandler(std::uint16_t interfaceType,
                                            std::uint16_t interfaceNumber,
                                            const char* sessionType) const {
    const std::size_t position = FindResource(interfaceType, interfaceNumber, sessionType);
    if (position == kNoResource) {
        return {};
    }
    const Record& record = resources[position];
    return {record.chosen, record.userSpecified, texts.data() + record.clsid};
}

TiXmlElement* QueryIndex::FindDisabledEntry(const char* clsid) const {
    const std::uint32_t found = disabledKeys.Find(HashIgnoringCase(clsid), [&](std::uint32_t at) {
        return text::EqualIgnoringCase(texts.data() + disabled[at].clsid, clsid);
    });
    return found != PositionTable::kNone ? disabled[found].element : nullptr;
}

ResourceFacts QueryIndex::Resource(std::int32_t resourceIndex) const {
    if (resourceIndex < 0 || static_cast<std::size_t>(resourceIndex) >= resources.size()) {
        return {};
    }
    const Record& record = resources[static_cast<std::size_t>(resourceIndex)];
    return {record.element,         record.readable,     record.interfaceType,
            record.interfaceNumber, record.handlerCount, texts.data() + record.sessionType};
}

void QueryIndex::HandlersChanged(std::size_t position) noexcept { Describe(resources[position]); }

void QueryIndex::ResourceAppended(TiXmlElement* resource) noexcept {
    // Past the end of the walk of the resources, it is none of them.
    if (resourcesEnded) {
        return;
    }
    try {
        if (!AddResource(resource)) {
            Drop();
        }
    } catch (const std::bad_alloc&) {
        Drop();
    }
}

}  // namespace omru
