# The release keys: the Ed25519 public keys (hex) whose signatures the
# launcher trusts, at most two so that a new key can take over from an old
# one, separated by ';'. The demo key pair in demo/keys, whose secret half is
# public, is the default of test and demo builds; a build to ship must be
# given the publisher's own keys and never the demo key.
file(STRINGS ${PROJECT_SOURCE_DIR}/demo/keys/demo.key.pub MORVANE_DEMO_RELEASE_KEY LIMIT_COUNT 1)
option(MORVANE_SHIPPING "A build to ship: the demo release key is refused" OFF)
set(MORVANE_RELEASE_KEYS "${MORVANE_DEMO_RELEASE_KEY}" CACHE STRING
    "Ed25519 public keys (hex, at most two, separated by ';') that sign the game's releases")

string(TOLOWER "${MORVANE_RELEASE_KEYS}" _morvane_keys)
string(REPLACE " " "" _morvane_keys "${_morvane_keys}")
list(LENGTH _morvane_keys _morvane_key_count)
if(_morvane_key_count LESS 1 OR _morvane_key_count GREATER 2)
  message(FATAL_ERROR "MORVANE_RELEASE_KEYS must hold one or two public keys separated by ';'")
endif()
foreach(_morvane_key IN LISTS _morvane_keys)
  string(LENGTH "${_morvane_key}" _morvane_key_length)
  if(NOT _morvane_key MATCHES "^[0-9a-f]+$" OR NOT _morvane_key_length EQUAL 64)
    message(FATAL_ERROR "MORVANE_RELEASE_KEYS: '${_morvane_key}' is not an Ed25519 public key (64 hex digits)")
  endif()
endforeach()
if(MORVANE_SHIPPING AND MORVANE_DEMO_RELEASE_KEY IN_LIST _morvane_keys)
  message(FATAL_ERROR
    "MORVANE_SHIPPING is ON but MORVANE_RELEASE_KEYS holds the demo release key, whose secret half is "
    "public (demo/keys): anyone could sign a release that this launcher trusts. Make the publisher's own "
    "key pair with 'morvane-publish keygen' and give its public key: -DMORVANE_RELEASE_KEYS=<hex>.")
endif()

# A movie fetched over http or https is a program that may send every
# command: the launcher runs it only when the release keys signed it. A
# publisher may keep the movie unsigned on their own server; a build to ship
# then names that risk with a second setting.
option(MORVANE_UNSIGNED_MOVIE "Run a movie fetched over http or https without its signature" OFF)
option(MORVANE_UNSIGNED_MOVIE_IN_SHIPPING_ACCEPTED
  "A shipping build with MORVANE_UNSIGNED_MOVIE: whoever controls the movie's server or its route runs programs on players' machines" OFF)
if(MORVANE_SHIPPING AND MORVANE_UNSIGNED_MOVIE AND NOT MORVANE_UNSIGNED_MOVIE_IN_SHIPPING_ACCEPTED)
  message(FATAL_ERROR
    "MORVANE_SHIPPING is ON with MORVANE_UNSIGNED_MOVIE: the launcher would run a movie from the network that "
    "nobody signed, and a movie may download and start any program, so whoever can change the movie on its "
    "server, a cache or the way there controls the players' machines. Sign the movie ('morvane-publish sign') "
    "and leave MORVANE_UNSIGNED_MOVIE OFF, or name the risk: -DMORVANE_UNSIGNED_MOVIE_IN_SHIPPING_ACCEPTED=ON.")
endif()
if(MORVANE_UNSIGNED_MOVIE)
  set(MORVANE_UNSIGNED_MOVIE_VALUE 1)
else()
  set(MORVANE_UNSIGNED_MOVIE_VALUE 0)
endif()

# As the launcher reads them: lower-case hex separated by ';'.
set(MORVANE_RELEASE_KEYS_TEXT "${_morvane_keys}")
unset(_morvane_key)
unset(_morvane_key_length)
unset(_morvane_keys)
unset(_morvane_key_count)
