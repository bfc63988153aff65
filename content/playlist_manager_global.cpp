/*
 * Defines the playlist manager object that the schedule manager calls.
 */
#include "content/playlist_manager.h"

CPlaylistManager g_PlaylistManager;
