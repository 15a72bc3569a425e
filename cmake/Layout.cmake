# The machine's layout: every folder, file name, group and mode that the library, the tool,
# the packages' maintainer scripts and the tests must agree on, defined here alone. Each
# consumer gets it generated from these values:
#   generated/omruLayout.h   C and C++ (the library, the tool, the tests);
#   generated/layout.sh      the shell (debian/rules puts the values into the maintainer
#                            scripts; the package test reads them).
# The Python package keeps a copy that its tests compare with the generated header.

# Below the all-users application-data folder: the data folder, as two names.
set(OMRU_LAYOUT_DATA_PARENT Kestrune)
set(OMRU_LAYOUT_DATA_NAME OMRU)
set(OMRU_LAYOUT_TABLE_FILE ConflictTbl.xml)
# A table file that does not load is kept under the table's name with this added.
set(OMRU_LAYOUT_DAMAGED_SUFFIX .damaged)
set(OMRU_LAYOUT_LOCK_FILE ConflictTbl.lock)
# The all-users folder and the registry root on Linux when their variables are unset.
set(OMRU_LAYOUT_COMMON_APPDATA /var/lib)
set(OMRU_LAYOUT_REGISTRY_ROOT /etc/Kestrune/OMRU/registry)
# The installed-implementations key, as two names below the registry root.
set(OMRU_LAYOUT_KEY_PARENT OMRU.GlobalRM)
set(OMRU_LAYOUT_KEY_NAME VendorSpecificRMs)
# The group whose members may edit the table on a machine set up by the Debian package, and
# the modes of a set-up machine (octal).
set(OMRU_LAYOUT_GROUP omru)
set(OMRU_LAYOUT_DATA_MODE 2775)
set(OMRU_LAYOUT_TABLE_MODE 664)
set(OMRU_LAYOUT_LOCK_MODE 640)
set(OMRU_LAYOUT_KEY_MODE 755)
# What the layout that kept the lock in /run/lock left: the lock file, and the boot-time
# line an earlier setup wrote into the tmpfiles folder (removed only while it is exactly this).
set(OMRU_LAYOUT_OLD_LOCK_FILE /run/lock/omruConfMgr.lock)
set(OMRU_LAYOUT_OLD_TMPFILES_DIR /etc/tmpfiles.d)
set(OMRU_LAYOUT_OLD_TMPFILES_NAME omruConfMgr.conf)
set(OMRU_LAYOUT_OLD_TMPFILES_COMMENT
  "# The machine-wide lock of omruConfMgr: created by root at every boot, so that no account can take it.")
set(OMRU_LAYOUT_OLD_TMPFILES_RULE "f ${OMRU_LAYOUT_OLD_LOCK_FILE} 0644 root root -")

# The paths a Linux machine has with the defaults.
set(OMRU_DATA_FOLDER ${OMRU_LAYOUT_COMMON_APPDATA}/${OMRU_LAYOUT_DATA_PARENT}/${OMRU_LAYOUT_DATA_NAME})
set(OMRU_IMPLEMENTATIONS_FOLDER ${OMRU_LAYOUT_REGISTRY_ROOT}/${OMRU_LAYOUT_KEY_PARENT}/${OMRU_LAYOUT_KEY_NAME})

set(OMRU_LAYOUT_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/omruLayout.h.in ${OMRU_LAYOUT_DIR}/omruLayout.h @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/layout.sh.in ${OMRU_LAYOUT_DIR}/layout.sh @ONLY)
add_library(omru_layout INTERFACE)
target_include_directories(omru_layout INTERFACE $<BUILD_INTERFACE:${OMRU_LAYOUT_DIR}>)
