# The publisher's launcher settings, the defaults in the string table that a
# config.txt beside the launcher may override: the launcher type, the movie's
# and the login page's addresses and the caption; and the publisher's names and
# icon in the launcher's version and icon resources (the installer takes them
# too). The demo builds keep the described defaults; scripts/release.sh sets
# them from the publisher's settings file.
set(MORVANE_LAUNCHER_TYPE "11" CACHE STRING "LauncherType (resource 130)")
set(MORVANE_LAUNCHER_CAPTION "TarvikLauncher" CACHE STRING
    "LauncherCaption (resource 129; the launcher's product version is appended)")
set(MORVANE_SWF_URL "https://res.tarvik.com/micro/loginswjoy.swf" CACHE STRING "SwfUrl (resource 131)")
set(MORVANE_LOGIN_URL "https://radav.tarvik.com/embed/3606/" CACHE STRING "LoginUrl (resource 134), may be empty")
set(MORVANE_PRODUCT_NAME "Morvane" CACHE STRING "ProductName (the version resource's product name)")
set(MORVANE_PUBLISHER "Tarvik" CACHE STRING "Publisher (the version resource's company name)")
set(MORVANE_ICON "${PROJECT_SOURCE_DIR}/src/res/launcher.ico" CACHE FILEPATH "Icon (the launcher's icon, a .ico file)")
if(NOT MORVANE_LAUNCHER_TYPE MATCHES "^-?[0-9]+$")
  message(FATAL_ERROR "MORVANE_LAUNCHER_TYPE must be a decimal number")
endif()
# The string table is read in the GBK code page: plain ASCII means the same in both.
if(NOT MORVANE_LAUNCHER_CAPTION MATCHES "^[ -~]+$" OR MORVANE_LAUNCHER_CAPTION MATCHES "[\"\\]")
  message(FATAL_ERROR "MORVANE_LAUNCHER_CAPTION must be printable ASCII without quotes or backslashes")
endif()
foreach(setting MORVANE_PRODUCT_NAME MORVANE_PUBLISHER)
  if(NOT "${${setting}}" MATCHES "^[ -~]+$" OR "${${setting}}" MATCHES "[\"\\]")
    message(FATAL_ERROR "${setting} must be printable ASCII without quotes or backslashes")
  endif()
endforeach()
if(NOT EXISTS "${MORVANE_ICON}" OR MORVANE_ICON MATCHES "[\"\\]")
  message(FATAL_ERROR "MORVANE_ICON must name an existing .ico file, without quotes or backslashes in its path")
endif()
if(NOT MORVANE_SWF_URL MATCHES "^https?://[^\"\\]+$")
  message(FATAL_ERROR "MORVANE_SWF_URL must be an http:// or https:// address without quotes or backslashes")
endif()
if(NOT MORVANE_LOGIN_URL STREQUAL "" AND NOT MORVANE_LOGIN_URL MATCHES "^https?://[^\"\\]+$")
  message(FATAL_ERROR "MORVANE_LOGIN_URL must be empty or an http:// or https:// address without quotes or backslashes")
endif()
