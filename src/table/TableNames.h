// The names of the table file's elements and attributes, and the two values of its
// store-conflicts-only setting. Every walk and every write of the table takes them from
// here, so that a reader and a writer cannot disagree on a name.
#ifndef OMRU_TABLE_TABLE_NAMES_H
#define OMRU_TABLE_TABLE_NAMES_H

namespace omru::names {

// Elements: the root of the default table, a resource with its handlers, and the entry of
// a disabled implementation.
inline constexpr char kConflicts[] = "Conflicts";
inline constexpr char kResource[] = "Resource";
inline constexpr char kManager[] = "Manager";
inline constexpr char kDisabledOmru[] = "Disabled_Omru";

// Attributes of the root.
inline constexpr char kStoreConflictsOnly[] = "storeConflictsOnly";
inline constexpr char kPreferredOmru[] = "preferredOmru";

// Attributes of a Resource: its key.
inline constexpr char kInterfaceType[] = "interfaceType";
inline constexpr char kInterfaceNumber[] = "interfaceNumber";
inline constexpr char kSessionType[] = "sessionType";

// Attributes of a Manager; a Disabled_Omru has the clsid alone.
inline constexpr char kClsid[] = "clsid";
inline constexpr char kUserSpecified[] = "userSpecified";
inline constexpr char kComments[] = "comments";

// The values of storeConflictsOnly.
inline constexpr char kYes[] = "yes";
inline constexpr char kNo[] = "no";

}  // namespace omru::names

#endif
