// Every registered builtin that takes an argument, given in each argument
// position in turn a struct whose valueOf and toString destroy everything
// of every kind the game made (buffers, the six ds kinds, paths, layers and
// their elements, particle systems, surfaces, sprites, fonts, instances
// with their physics bodies and joints, sequences, sockets, vertex buffers,
// timelines, motion grids, cameras, sounds playing from buffers, files,
// and the elements of the things' arrays), make new ones of each kind (so
// that the indices come back, naming other things), use the text scratch
// and collect, then give the position's plain value. The other positions
// get plain values: handles of live things made fresh before each call, and
// where a first argument must be an engine struct (an effect, an animation
// curve channel, a sequence instance, a sequence), a real one of its kind,
// so that the later positions are reached. The compiler's own calls (try
// records, instance and static lookups, literals) take part: a game file
// can name them too.
// Where the builtin converts the struct (its code ran), the builtin must
// give what it gives for the plain value, or what it gives when the things
// are gone (destroyed before the call, with or without new ones made in
// their place); a builtin that takes the struct as the value it is (stores
// it, gives it back, tests its kind) runs none of its code and is not
// judged. Where a container or array is among the arguments, the builtin
// is also run over one that holds such a struct itself (the ds walks,
// matrices and element lists convert what they hold).
//
// The game runs in this process on the test edges (an in-memory bundle and
// save area, a window without a display, the recording GL device, the test
// clock and network), so that AddressSanitizer (make hostile) sees every
// builtin's own memory. Builtins that cannot take part are in kSkipped,
// each family with its reason.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Code/Code_GCStressMode.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VM.h"
#include "Files/Function/Function_RegisterAll.h"
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Recorder.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Networking/Sockets/Sockets_Test.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_Random.h"
#include "Linux/Window/Window_Test.h"
#include "Platform/Clock/Clock_Test.h"
#include "Platform/FileSystem/FileSystem_Test.h"
#include "Platform/MemoryManager.h"
#include "Talvexion.h"
#include "gamebuilder/Source.h"
#include "gamebuilder/TextureImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// ---- What the sweep passes ---------------------------------------------------------------

// The kinds of plain value an argument position gets.
enum class Kind
{
    Number, // the row's number
    Text,   // the row's text
    Buffer,
    Buffer2, // a second buffer (copies between two)
    Map,
    List,
    Grid,
    Stack,
    Queue,
    Priority,
    Path,
    Layer,
    Background, // layer elements
    SpriteElement,
    Tilemap,
    SequenceElement,
    TileElement,
    ParticleSystem,
    ParticleType,
    Emitter,
    Surface,
    Sprite,    // made at run time
    Instance,  // of an object with a physics body (the calls' self)
    Instance2, // another, joined to the first
    PhysicsFixture,
    PhysicsJoint,
    TextFileRead, // a text file open for reading
    Script,       // a script's index
    Socket,
    VertexBuffer,     // finished
    VertexBufferOpen, // being built, of a format of every element kind
    VertexFormat,
    Timeline,
    MpGrid,
    Camera,
    AudioEmitter,
    SequenceStruct,
    Font,        // made from a sprite, the draw font
    BufferSound, // a sound playing from a buffer
    TextFile,
    BinaryFile,
    Struct, // a plain struct
    Array,  // [1, 1, 1]
    Matrix, // the 16 numbers of the identity matrix
    Method, // a function that itself does what the hostile struct does, then gives 0
    // Engine structs a builtin's first argument must be, so that the later
    // positions are reached:
    Effect,           // an effect of the game's filter
    CurveChannel,     // an animation curve channel
    SequenceInstance, // the instance of the sequence element
    Count,
};

struct Arg
{
    Kind kind = Kind::Number;
    double number = 0.0;
    std::string text;
};

// The rows' argument kinds: a pattern (a whole name, or a prefix ending in
// '*'), the count to pass for a builtin that takes any number, and one
// word per position from the first ("buf", "map", ..., a number, or a text
// in quotes); positions past them get 0.
struct Rule
{
    const char* pattern;
    const char* args;
    int anyCount = 3;
};

const Rule kRules[] = {
    // Buffers.
    {"buffer_*", "buf"},
    {"buffer_create", "64 1 1"},
    {"buffer_write", "buf 1 7"},
    {"buffer_read", "buf 1"},
    {"buffer_peek", "buf 0 1"},
    {"buffer_poke", "buf 0 1 7"},
    {"buffer_fill", "buf 0 1 7 8"},
    {"buffer_seek", "buf 0 1"},
    {"buffer_resize", "buf 32"},
    {"buffer_copy", "buf 0 4 buf2 0"},
    {"buffer_save", "buf 'hostile.bin'"},
    {"buffer_save_ext", "buf 'hostile.bin' 0 4"},
    {"buffer_save_async", "buf 'hostile.bin' 0 4"},
    {"buffer_load", "'hostile.bin'"},
    {"buffer_load_ext", "buf 'hostile.bin' 0"},
    {"buffer_load_partial", "buf 'hostile.bin' 0 4 0"},
    {"buffer_load_async", "buf 'hostile.bin' 0 4"},
    {"buffer_base64_decode", "'AQID'"},
    {"buffer_base64_decode_ext", "buf 'AQID' 0"},
    {"buffer_md5", "buf 0 4"},
    {"buffer_sha1", "buf 0 4"},
    {"buffer_crc32", "buf 0 4"},
    {"buffer_base64_encode", "buf 0 4"},
    {"buffer_compress", "buf 0 4"},
    {"buffer_get_surface", "buf surf 0"},
    {"buffer_set_surface", "buf surf 0"},
    {"buffer_sizeof", "1"},
    {"buffer_async_group_begin", "'hostile'"},
    {"buffer_async_group_option", "'showdialog' 0"},
    {"buffer_create_from_vertex_buffer", "vbuf 1 1"},
    {"buffer_create_from_vertex_buffer_ext", "vbuf 1 1 0 1"},
    {"buffer_copy_from_vertex_buffer", "vbuf 0 1 buf 0"},
    // The six ds kinds: the container first, regions over the 4 x 4 grid.
    {"ds_map_*", "map 'a' 1"},
    {"ds_map_add_map", "map 'c' map"},
    {"ds_map_add_list", "map 'c' list"},
    {"ds_map_replace_map", "map 'c' map"},
    {"ds_map_replace_list", "map 'c' list"},
    {"ds_map_copy", "map map"},
    {"ds_map_read", "map ''"},
    {"ds_map_secure_save", "map 'hostile.dat'"},
    {"ds_map_secure_load", "'hostile.dat'"},
    {"ds_map_secure_save_buffer", "map buf"},
    {"ds_map_secure_load_buffer", "buf"},
    {"ds_map_set", "map 'a' 1"},
    {"ds_list_*", "list 1 2", 4},
    {"ds_list_mark_as_map", "list 0"},
    {"ds_list_mark_as_list", "list 0"},
    {"ds_list_copy", "list list"},
    {"ds_list_read", "list ''"},
    {"ds_grid_*", "grid 0 0 3 3 0 0"},
    {"ds_grid_create", "4 4"},
    {"ds_grid_resize", "grid 5 5"},
    {"ds_grid_copy", "grid grid"},
    {"ds_grid_set", "grid 1 1 5"},
    {"ds_grid_add", "grid 1 1 5"},
    {"ds_grid_multiply", "grid 1 1 5"},
    {"ds_grid_get", "grid 1 1"},
    {"ds_grid_set_region", "grid 0 0 3 3 5"},
    {"ds_grid_add_region", "grid 0 0 3 3 5"},
    {"ds_grid_multiply_region", "grid 0 0 3 3 5"},
    {"ds_grid_set_disk", "grid 1 1 2 5"},
    {"ds_grid_add_disk", "grid 1 1 2 5"},
    {"ds_grid_multiply_disk", "grid 1 1 2 5"},
    {"ds_grid_get_disk_*", "grid 1 1 2"},
    {"ds_grid_value_exists", "grid 0 0 3 3 1"},
    {"ds_grid_value_x", "grid 0 0 3 3 1"},
    {"ds_grid_value_y", "grid 0 0 3 3 1"},
    {"ds_grid_value_disk_*", "grid 1 1 2 1"},
    {"ds_grid_set_grid_region", "grid grid 0 0 3 3 0 0"},
    {"ds_grid_add_grid_region", "grid grid 0 0 3 3 0 0"},
    {"ds_grid_multiply_grid_region", "grid grid 0 0 3 3 0 0"},
    {"ds_grid_shuffle", "grid"},
    {"ds_grid_sort", "grid 0 1"},
    {"ds_grid_read", "grid ''"},
    {"ds_grid_to_mp_grid", "grid mpg"},
    {"ds_stack_*", "stack 1 2", 3},
    {"ds_stack_copy", "stack stack"},
    {"ds_queue_*", "queue 1 2", 3},
    {"ds_queue_copy", "queue queue"},
    {"ds_priority_*", "prio 1 1"},
    {"ds_priority_copy", "prio prio"},
    {"ds_exists", "0 1"},
    {"ds_map_keys_to_array", "map arr"},
    {"ds_map_values_to_array", "map arr"},
    {"mp_grid_to_ds_grid", "mpg grid"},
    // Paths.
    {"path_*", "path 0 0 100"},
    {"path_assign", "path path"},
    {"path_append", "path path"},
    {"path_duplicate", "path"},
    {"path_start", "path 4 0 0"},
    {"draw_path", "path 0 0 0"},
    {"mp_grid_path", "mpg path 0 0 32 32 0"},
    {"mp_potential_path", "path 32 32 4 0 0"},
    {"mp_potential_path_object", "path 32 32 4 0 0"},
    {"mp_linear_path", "path 32 32 4 0"},
    {"mp_linear_path_object", "path 32 32 4 0"},
    // Layers and their elements.
    {"layer_*", "layer 0 0"},
    {"layer_create", "5 'HostileMade'"},
    {"layer_get_id", "'Instances'"},
    {"layer_background_*", "bg 1"},
    {"layer_background_create", "layer sprasset"},
    {"layer_background_exists", "layer bg"},
    {"layer_background_get_id", "layer"},
    {"layer_sprite_*", "spel 1"},
    {"layer_sprite_create", "layer 0 0 sprasset"},
    {"layer_sprite_exists", "layer spel"},
    {"layer_sprite_get_id", "layer 'x'"},
    {"layer_tilemap_*", "tmap 1"},
    {"layer_tilemap_create", "layer 0 0 0 4 4"},
    {"layer_tilemap_exists", "layer tmap"},
    {"layer_tilemap_get_id", "layer"},
    {"tilemap_*", "tmap 1 1 1"},
    {"tilemap_get_at_pixel", "tmap 8 8"},
    {"tilemap_set_at_pixel", "tmap 1 8 8"},
    {"tilemap_get_cell_x_at_pixel", "tmap 8 8"},
    {"tilemap_get_cell_y_at_pixel", "tmap 8 8"},
    {"tilemap_set_width", "tmap 5"},
    {"tilemap_set_height", "tmap 5"},
    {"draw_tilemap", "tmap 0 0"},
    {"layer_sequence_*", "seqel 1"},
    {"layer_tile_*", "tile 1"},
    {"layer_tile_create", "layer 0 0 0 0 0 8 8"},
    {"layer_tile_exists", "layer tile"},
    {"layer_tile_region", "tile 0 0 8 8"},
    {"layer_sequence_create", "layer 0 0 0"},
    {"layer_sequence_exists", "layer seqel"},
    {"layer_sequence_get_instance", "seqel"},
    {"sequence_instance_exists", "seqinst"},
    {"sequence_instance_override_object", "seqinst 0 0"},
    {"layer_element_move", "spel layer"},
    {"layer_get_element_layer", "spel"},
    {"layer_get_element_type", "spel"},
    {"layer_get_all_elements", "layer"},
    {"layer_add_instance", "layer inst"},
    {"layer_has_instance", "layer inst"},
    {"layer_instance_get_instance", "spel"},
    {"instance_activate_layer", "layer"},
    {"instance_deactivate_layer", "layer"},
    {"layer_destroy_instances", "layer"},
    // Particles.
    {"part_system_*", "psys 1"},
    {"part_system_create", "0"},
    {"part_system_create_layer", "layer 0"},
    {"part_system_layer", "psys layer"},
    {"part_type_*", "ptype 1 1 1 1"},
    {"part_type_create", "0"},
    {"part_emitter_*", "psys pemit 0 16 0 16 0 0", 4},
    {"part_emitter_create", "psys"},
    {"part_particles_create", "psys 0 0 ptype 1"},
    {"part_particles_create_color", "psys 0 0 ptype 255 1"},
    {"part_particles_create_colour", "psys 0 0 ptype 255 1"},
    {"part_particles_clear", "psys"},
    {"part_particles_count", "psys"},
    {"effect_create_above", "0 0 0 1 255"},
    {"effect_create_below", "0 0 0 1 255"},
    // Surfaces, sprites, drawing.
    {"surface_*", "surf 0 0"},
    {"surface_create", "16 16"},
    {"surface_create_ext", "'x' 16 16"},
    {"surface_resize", "surf 8 8"},
    {"surface_copy", "surf 0 0 surf"},
    {"surface_copy_part", "surf 0 0 surf 0 0 4 4"},
    {"surface_save", "surf 'hostile.png'"},
    {"surface_save_part", "surf 'hostile.png' 0 0 4 4"},
    {"surface_getpixel", "surf 1 1"},
    {"surface_getpixel_ext", "surf 1 1"},
    {"draw_surface*", "surf 0 0 1 1 0 255 1"},
    {"draw_surface_part*", "surf 0 0 4 4 0 0 1 1 255 1"},
    {"sprite_*", "spr 0 0"},
    {"sprite_create_from_surface", "surf 0 0 8 8 0 0 0 0"},
    {"sprite_add_from_surface", "spr surf 0 0 8 8 0 0"},
    {"sprite_assign", "spr spr"},
    {"sprite_merge", "spr spr"},
    {"sprite_duplicate", "spr"},
    {"sprite_add", "'hostile.png' 1 0 0 0 0"},
    {"sprite_replace", "spr 'hostile.png' 1 0 0 0 0"},
    {"sprite_save", "spr 0 'hostile.png'"},
    {"sprite_save_strip", "spr 'hostile.png'"},
    {"sprite_set_offset", "spr 1 1"},
    {"sprite_collision_mask", "spr 0 0 0 0 8 8 0 0"},
    {"draw_sprite*", "spr 0 0 0 1 1 0 255 1 1 1 1 1 1 1 1"},
    {"draw_sprite_part*", "spr 0 0 0 4 4 0 0 1 1 255 1"},
    {"font_add_sprite", "spr 32 1 0"},
    {"font_add_sprite_ext", "spr 'abc' 1 0"},
    {"texture_*", "0"},
    {"sprite_get_texture", "spr 0"},
    {"sprite_get_uvs", "spr 0"},
    {"surface_get_texture", "surf"},
    // Instances and objects (object 0 is the things' object).
    // Objects: the changes go to an object of their own (and the one
    // deleted is one more), not the things' object.
    {"object_*", "1 0"},
    {"object_delete", "2"},
    {"instance_*", "inst"},
    {"instance_create_depth", "0 0 0 0"},
    {"instance_create_layer", "0 0 layer 0"},
    {"instance_position", "32 32 0"},
    {"instance_place", "32 32 0"},
    {"instance_nearest", "32 32 0"},
    {"instance_furthest", "32 32 0"},
    {"instance_copy", "0"},
    {"instance_change", "0 0"},
    {"instance_activate_region", "0 0 64 64 1"},
    {"instance_deactivate_region", "0 0 64 64 1 1"},
    {"instance_activate_all", ""},
    {"instance_deactivate_all", "1"},
    {"instance_deactivate_object", "inst"},
    {"instance_activate_object", "inst"},
    {"variable_instance_*", "inst 'x' 1"},
    {"variable_struct_*", "struct 'x' 1"},
    {"struct_*", "struct 'x' 1"},
    {"method", "struct fn"},
    {"method_get_self", "fn"},
    {"method_get_index", "fn"},
    {"method_call", "fn arr"},
    {"is_method", "fn"},
    {"is_struct", "struct"},
    {"script_execute", "scr 1 2"},
    {"script_execute_ext", "scr arr"},
    // Arrays.
    {"array_*", "arr 0 1"},
    {"array_create", "3 0"},
    {"array_sort", "arr fn"},
    {"array_map", "arr fn"},
    {"array_foreach", "arr fn"},
    {"array_filter", "arr fn"},
    {"array_reduce", "arr fn"},
    {"array_find_index", "arr fn"},
    {"array_any", "arr fn"},
    {"array_all", "arr fn"},
    {"array_copy", "arr 0 arr 0 2"},
    {"array_equals", "arr arr"},
    {"array_concat", "arr arr"},
    {"array_union", "arr arr"},
    {"array_intersection", "arr arr"},
    {"sprite_prefetch_multi", "arr"},
    {"sprite_flush_multi", "arr"},
    {"matrix_set", "2 m16"},
    {"matrix_multiply", "m16 m16"},
    {"matrix_inverse", "m16"},
    {"matrix_transform_vertex", "m16 1 2 3"},
    {"matrix_stack_push", "m16"},
    {"matrix_stack_set", "m16"},
    {"matrix_stack_multiply", "m16"},
    {"camera_set_view_mat", "cam m16"},
    {"camera_set_proj_mat", "cam m16"},
    {"shader_set_uniform_f_array", "0 arr"},
    {"shader_set_uniform_i_array", "0 arr"},
    {"shader_set_uniform_matrix_array", "0 m16"},
    {"draw_*", "0 0 1 1 0 255 1 1"},
    // Sequences and curves.
    {"sequence_*", "seqst"},
    {"sequence_get", "0"},
    {"sequence_exists", "0"},
    {"sequence_destroy", "seqst"},
    {"animcurve_*", "0 0"},
    {"animcurve_channel_evaluate", "chan 0.5"},
    // Effects: an effect first.
    {"fx_*", "fx 'u_value' 1"},
    {"fx_create", "'hostile_filter'"},
    {"fx_set_parameters", "fx struct"},
    {"fx_set_single_layer", "fx 1"},
    {"layer_set_fx", "layer fx"},
    // Networking.
    {"network_*", "sock buf 4"},
    {"network_create_socket", "0"},
    {"network_create_socket_ext", "0 6510"},
    {"network_create_server", "0 6511 2"},
    {"network_create_server_raw", "0 6512 2"},
    {"network_connect", "sock '127.0.0.1' 6511"},
    {"network_connect_raw", "sock '127.0.0.1' 6512"},
    {"network_connect_async", "sock '127.0.0.1' 6511"},
    {"network_connect_raw_async", "sock '127.0.0.1' 6512"},
    {"network_send_broadcast", "sock 6513 buf 4"},
    {"network_send_udp", "sock '127.0.0.1' 6513 buf 4"},
    {"network_send_udp_raw", "sock '127.0.0.1' 6513 buf 4"},
    {"network_set_timeout", "sock 100 100"},
    // (An option that reads its value: the socket's linger.)
    {"network_set_config", "4 sock"},
    {"network_resolve", "'127.0.0.1'"},
    {"http_request", "'http://127.0.0.1:9/' 'POST' map 'body'"},
    {"http_get", "'http://127.0.0.1:9/'"},
    {"http_post_string", "'http://127.0.0.1:9/' 'body'"},
    {"http_get_file", "'http://127.0.0.1:9/' 'hostile.txt'"},
    // Vertex buffers.
    {"vertex_*", "vbuf 0 0 0"},
    {"vertex_begin", "vbuf vfmt"},
    {"vertex_submit", "vbuf 4 -1"},
    {"vertex_create_buffer_from_buffer", "buf vfmt"},
    {"vertex_create_buffer_from_buffer_ext", "buf vfmt 0 1"},
    {"vertex_format_*", "vfmt"},
    {"vertex_position", "vopen 1 2"},
    {"vertex_position_3d", "vopen 1 2 3"},
    {"vertex_colour", "vopen 255 1"},
    {"vertex_color", "vopen 255 1"},
    {"vertex_argb", "vopen 255"},
    {"vertex_texcoord", "vopen 0.5 0.5"},
    {"vertex_normal", "vopen 0 0 1"},
    {"vertex_float1", "vopen 1"},
    {"vertex_float2", "vopen 1 2"},
    {"vertex_float3", "vopen 1 2 3"},
    {"vertex_float4", "vopen 1 2 3 4"},
    {"vertex_ubyte4", "vopen 1 2 3 4"},
    {"vertex_end", "vopen"},
    // Timelines, motion grids, cameras, audio emitters, files.
    {"timeline_*", "tl 0 0"},
    {"mp_grid_*", "mpg 0 0 1 1"},
    {"mp_grid_create", "0 0 4 4 16 16"},
    {"mp_grid_add_instances", "mpg 0 0"},
    {"mp_grid_draw", "mpg"},
    {"mp_grid_to_ds_grid", "mpg grid"},
    {"camera_*", "cam 0 0"},
    {"view_set_camera", "0 cam"},
    {"audio_emitter_*", "emit 1 1 1"},
    {"audio_*", "bsnd 1 0"},
    {"audio_play_sound_on", "emit bsnd 0 1"},
    {"audio_play_sound_at", "bsnd 0 0 0 100 300 1 0 1"},
    {"audio_create_buffer_sound", "buf2 4 44100 0 32 0"},
    {"audio_queue_sound", "0 buf 0 32"},
    {"font_*", "font"},
    {"draw_set_font", "font"},
    {"file_text_*", "tfile 'x'"},
    {"file_text_write_real", "tfile 1.5"},
    {"file_text_open_read", "'hostile.txt'"},
    {"file_text_open_write", "'hostile.txt'"},
    {"file_text_open_append", "'hostile.txt'"},
    {"file_text_open_from_string", "'a1b'"},
    {"file_text_read_*", "rfile"},
    {"file_text_readln", "rfile"},
    {"file_text_eof", "rfile"},
    {"file_text_eoln", "rfile"},
    {"load_csv", "'hostile.csv'"},
    {"angle_difference", "1 2"},
    {"weak_ref_any_alive", "arr"},
    {"texture_global_scale", "1"},
    {"sequence_keyframe_new", "0"},
    {"sequence_keyframedata_new", "0"},
    {"sequence_track_new", "0"},
    // Physics: the room has a world, the things' instances bodies.
    {"physics_world_create", "0.1"},
    {"physics_world_gravity", "0 10"},
    {"physics_fixture_*", "pfix 8 8 8"},
    {"physics_fixture_bind", "pfix inst"},
    {"physics_fixture_bind_ext", "pfix inst 0 0"},
    {"physics_fixture_delete", "pfix"},
    {"physics_remove_fixture", "inst 0"},
    {"physics_joint_*", "pjoint 1 1"},
    {"physics_joint_distance_create", "inst inst2 32 32 64 64 0"},
    {"physics_joint_rope_create", "inst inst2 32 32 64 64 40 0"},
    {"physics_joint_revolute_create", "inst inst2 32 32 0 0 0 0 0 0 0"},
    {"physics_joint_prismatic_create", "inst inst2 32 32 1 0 0 0 0 0 0 0 0"},
    {"physics_joint_pulley_create", "inst inst2 32 0 64 0 32 32 64 64 1 0"},
    {"physics_joint_wheel_create", "inst inst2 32 32 0 1 0 0 0 1 0.5 0"},
    {"physics_joint_gear_create", "inst inst2 pjoint pjoint 1"},
    {"physics_joint_weld_create", "inst inst2 32 32 0 1 0.5 0"},
    {"physics_joint_friction_create", "inst inst2 32 32 1 1 0"},
    {"physics_test_overlap", "32 32 0 0"},
    {"file_bin_*", "bfile 7"},
    {"file_bin_open", "'hostile.bin' 2"},
    {"json_stringify", "struct"},
    {"json_parse", "'{\"a\":1}'"},
    {"json_encode", "map"},
    {"json_decode", "'{\"a\":1}'"},
    // Texts.
    {"string*", "'a1b' 1 1"},
    {"string_format", "12.5 4 2"},
    {"string_repeat", "'a1b' 2"},
    {"show_debug_message", "'a1b'"},
    {"show_debug_message_ext", "'a1b' arr"},
    {"variable_global_*", "'hostile_g' 1"},
    {"ini_*", "'s' 'k' 'v'"},
    {"ini_read_real", "'s' 'k' 1"},
    {"ini_write_real", "'s' 'k' 1"},
    {"ini_open", "'hostile.ini'"},
    {"ini_open_from_string", "'[s]\nk=v\n'"},
    {"base64_encode", "'a1b'"},
    {"base64_decode", "'AQID'"},
    {"md5_string_*", "'a1b'"},
    {"sha1_string_*", "'a1b'"},
    {"draw_text*", "0 0 'a1b' 16 100 1 1 0 255 255 255 255 1"},
    {"string_width*", "'a1b' 16 100"},
    {"string_height*", "'a1b' 16 100"},
    {"typeof", "struct"},
    {"instanceof", "struct"},
    {"weak_ref_create", "struct"},
    {"weak_ref_alive", "struct"},
    {"gc_*", "0"},
};

// Builtins the sweep leaves out, by family, with the reason.
struct Skipped
{
    const char* pattern;
    const char* reason;
};
const Skipped kSkipped[] = {
    {"game_end", "ends the game"},
    {"game_load", "loads a saved game in place of this one"},
    {"game_load_buffer", "loads a saved game in place of this one"},
    {"sleep", "blocks the game for the time asked"},
    {"url_open*", "starts a browser process"},
    {"Vesk_OpenURL*", "starts a browser process"},
};

bool Matches(const std::string& name, const char* pattern)
{
    const size_t n = strlen(pattern);
    if (n > 0 && pattern[n - 1] == '*')
        return name.compare(0, n - 1, pattern, n - 1) == 0;
    return name == pattern;
}

const char* SkipReason(const std::string& name)
{
    for (const Skipped& s : kSkipped)
        if (Matches(name, s.pattern))
            return s.reason;
    return nullptr;
}

// The most specific rule: a whole name, else the longest prefix.
const Rule* RuleFor(const std::string& name)
{
    const Rule* best = nullptr;
    size_t bestLength = 0;
    for (const Rule& r : kRules)
    {
        if (!Matches(name, r.pattern))
            continue;
        const size_t n = strlen(r.pattern);
        const bool exact = r.pattern[n - 1] != '*';
        const size_t score = exact ? 100000 : n;
        if (best == nullptr || score > bestLength)
        {
            best = &r;
            bestLength = score;
        }
    }
    return best;
}

Kind KindOfWord(const std::string& w)
{
    static const std::map<std::string, Kind> kinds = {
        {"buf", Kind::Buffer},
        {"buf2", Kind::Buffer2},
        {"map", Kind::Map},
        {"list", Kind::List},
        {"grid", Kind::Grid},
        {"stack", Kind::Stack},
        {"queue", Kind::Queue},
        {"prio", Kind::Priority},
        {"path", Kind::Path},
        {"layer", Kind::Layer},
        {"bg", Kind::Background},
        {"spel", Kind::SpriteElement},
        {"tmap", Kind::Tilemap},
        {"seqel", Kind::SequenceElement},
        {"tile", Kind::TileElement},
        {"psys", Kind::ParticleSystem},
        {"ptype", Kind::ParticleType},
        {"pemit", Kind::Emitter},
        {"surf", Kind::Surface},
        {"spr", Kind::Sprite},
        {"inst", Kind::Instance},
        {"inst2", Kind::Instance2},
        {"pfix", Kind::PhysicsFixture},
        {"pjoint", Kind::PhysicsJoint},
        {"rfile", Kind::TextFileRead},
        {"scr", Kind::Script},
        {"sock", Kind::Socket},
        {"vbuf", Kind::VertexBuffer},
        {"vopen", Kind::VertexBufferOpen},
        {"vfmt", Kind::VertexFormat},
        {"tl", Kind::Timeline},
        {"mpg", Kind::MpGrid},
        {"cam", Kind::Camera},
        {"emit", Kind::AudioEmitter},
        {"seqst", Kind::SequenceStruct},
        {"tfile", Kind::TextFile},
        {"bfile", Kind::BinaryFile},
        {"font", Kind::Font},
        {"bsnd", Kind::BufferSound},
        {"struct", Kind::Struct},
        {"arr", Kind::Array},
        {"m16", Kind::Matrix},
        {"fn", Kind::Method},
        {"fx", Kind::Effect},
        {"chan", Kind::CurveChannel},
        {"seqinst", Kind::SequenceInstance},
    };
    const auto it = kinds.find(w);
    return it != kinds.end() ? it->second : Kind::Count;
}

std::vector<Arg> ParseArgs(const char* text)
{
    std::vector<Arg> args;
    const std::string s = text;
    size_t i = 0;
    while (i < s.size())
    {
        if (s[i] == ' ')
        {
            ++i;
            continue;
        }
        Arg a;
        if (s[i] == '\'')
        {
            const size_t end = s.find('\'', i + 1);
            a.kind = Kind::Text;
            a.text = s.substr(i + 1, end - i - 1);
            i = end + 1;
        }
        else
        {
            const size_t end = std::min(s.find(' ', i), s.size());
            const std::string w = s.substr(i, end - i);
            i = end;
            if (w == "sprasset")
            {
                a.kind = Kind::Number;
                a.number = 0;
            }
            else if (const Kind k = KindOfWord(w); k != Kind::Count)
                a.kind = k;
            else
                a.number = std::strtod(w.c_str(), nullptr);
        }
        args.push_back(a);
    }
    return args;
}

bool IsContainer(Kind k)
{
    return k == Kind::Map || k == Kind::List || k == Kind::Grid || k == Kind::Stack || k == Kind::Queue ||
           k == Kind::Priority || k == Kind::Array || k == Kind::Matrix;
}

// ---- Calling builtins as the interpreter does ------------------------------------------------

// A value the sweep holds (a root while it lives).
struct Held
{
    GCHeldValues<16> values;
};

std::string Describe(const RValue& v)
{
    char text[64];
    switch (RValue_Kind(&v))
    {
    case KIND_REAL:
        if (std::isnan(v.real))
            return "nan";
        snprintf(text, sizeof text, "%.17g", v.real);
        return text;
    case KIND_BOOL:
        return v.real != 0.0 ? "true" : "false";
    case KIND_INT32:
        return std::to_string(v.i32);
    case KIND_INT64:
        return std::to_string(v.i64);
    case KIND_STRING:
        return "\"" + std::string(v.str != nullptr ? v.str->Text() : "") + "\"";
    case KIND_UNDEFINED:
        return "undefined";
    case KIND_ARRAY:
        return "array " + std::to_string(v.arr != nullptr ? v.arr->length : -1);
    case KIND_OBJECT:
        return v.obj != nullptr && v.obj->m_kind == OBJECT_KIND_SCRIPTREF ? "method" : "struct";
    case KIND_PTR:
        return v.ptr != nullptr ? "ptr" : "null ptr";
    default:
        return "kind " + std::to_string(RValue_Kind(&v));
    }
}

// The builtin's function by name (null when the game has none), found
// once per game.
std::map<std::string, BuiltinFn> g_Functions;
BuiltinFn FunctionOf(const char* name)
{
    const auto known = g_Functions.find(name);
    if (known != g_Functions.end())
        return known->second;
    int index = -1;
    BuiltinFn fn = nullptr;
    if (FindFunctionIndex(name, &index) && index >= 0 && index < Builtin_Count())
    {
        BuiltinEntry* entry = nullptr;
        int argc = 0;
        GetBuiltinEntry(index, &entry, &fn, &argc);
    }
    g_Functions[name] = fn;
    return fn;
}

// Calls fn under its name with the arguments, self and other being the
// instance given (or none), as a call instruction does: the result a root,
// the collector's owner null, the scratch rewound after. The outcome: the
// result described, or "error: " and the message.
std::string CallAs(const char* name, BuiltinFn fn, RValue* args, int argc, CInstance* self,
                   RValue* out = nullptr)
{
    RValue result;
    RValue_SetUndefined(&result);
    std::string outcome;
    {
        GCRootScope heldResult(&result);
        const char* savedName = CurrentBuiltinName;
        CurrentBuiltinName = name;
        try
        {
            GCOwnerScope owner(nullptr);
            const CodeDoorClosed body(name);
            fn(result, self, self, argc, args);
            outcome = Describe(result);
        }
        catch (const ZrTXSException& e)
        {
            outcome = std::string("error: ") + e.Message();
        }
        CurrentBuiltinName = savedName;
        if (out != nullptr)
        {
            RValue_Free(out);
            *out = result;
            RValue_SetUndefined(&result);
        }
        RValue_Free(&result);
    }
    ResetStringScratch();
    // A room command a builtin asked for (room_goto, game_restart) is not
    // carried out: the sweep stays in its room; only its own end is.
    if (strcmp(name, "game_end") != 0)
        PendingRoomCommand = ROOM_COMMAND_NONE;
    return outcome;
}

RValue Real(double d)
{
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

RValue Text(const std::string& text)
{
    RValue v;
    v.flags = 0;
    MakeStringValue(&v, text.c_str());
    return v;
}

// A builtin by name with plain arguments (each taken over); its result
// into out when given. Errors are the result's business: the things made
// for the sweep are made by calls that may fail (a kind the game lacks).
std::string Do(const char* name, std::vector<RValue> args, RValue* out = nullptr)
{
    Held held;
    for (RValue& a : args)
    {
        held.values.Add(a);
        RValue_Free(&a);
    }
    BuiltinFn fn = FunctionOf(name);
    if (fn == nullptr)
        return "error: no builtin";
    return CallAs(name, fn, held.values.Data(), held.values.Count(), nullptr, out);
}

double DoNumber(const char* name, std::vector<RValue> args)
{
    RValue out;
    RValue_SetUndefined(&out);
    Do(name, std::move(args), &out);
    const double d = RValue_Kind(&out) == KIND_REAL ? out.real : -1.0;
    RValue_Free(&out);
    return d;
}

// ---- The things ---------------------------------------------------------------------------

// Where the things hold the kinds that are values of their own (made in
// this order by MakeThings), not handles: -1 for the others.
int ObjectSlot(Kind k)
{
    switch (k)
    {
    case Kind::SequenceStruct:
        return 0;
    case Kind::Struct:
        return 1;
    case Kind::Array:
        return 2;
    case Kind::Method:
        return 3;
    case Kind::Matrix:
        return 4;
    case Kind::Effect:
        return 5;
    case Kind::CurveChannel:
        return 6;
    case Kind::SequenceInstance:
        return 7;
    default:
        return -1;
    }
}

struct Things
{
    double handle[int(Kind::Count)];
    // The sequence struct, the plain struct, the array, the method, the
    // matrix, the effect, the curve channel, the sequence instance.
    GCHeldValues<8> objects;
};

// What every kind is made by.
class Sweep
{
public:
    std::vector<std::string> failures;
    std::vector<std::string> loose;
    int rowsRun = 0;
    int callsRun = 0;
    int converted = 0;     // argument positions whose struct the builtin converted
    int takenAsValue = 0;  // positions where it took the struct as it is
    int heldConverted = 0; // calls whose containers' or arrays' structs it converted
    int pairs = 0;         // calls with a long text and a struct in the next position
    int references = 0;    // calls with an array by reference and a struct elsewhere
    int64_t doorReports = 0;
    int propertyRows = 0;        // native properties written
    int propertyConversions = 0; // writes whose struct the setter converted
    int storedChecks = 0;        // the frames drawn over stored hostile values, checked
    int storedValues = 0;        // the hostile values stored for them
    std::vector<std::string> skipped;
    bool done = false;
    size_t next = 0;
    std::vector<int> rows; // builtin indices
    int layerSerial = 0;

    // The fresh things of a call, and the ones the hostile struct made.
    Things* current = nullptr;

    void MakeThings(Things& t)
    {
        for (double& h : t.handle)
            h = -1.0;
        auto set = [&](Kind k, double v) { t.handle[int(k)] = v; };
        const double buffer = DoNumber("buffer_create", {Real(64), Real(1), Real(1)});
        set(Kind::Buffer, buffer);
        for (int i = 0; i < 8; ++i)
            Do("buffer_write", {Real(buffer), Real(1), Real(7 + i)});
        Do("buffer_seek", {Real(buffer), Real(0), Real(0)});
        set(Kind::Buffer2, DoNumber("buffer_create", {Real(64), Real(1), Real(1)}));
        const double map = DoNumber("ds_map_create", {});
        Do("ds_map_add", {Real(map), Text("a"), Real(1)});
        Do("ds_map_add", {Real(map), Text("b"), Text("x")});
        set(Kind::Map, map);
        const double list = DoNumber("ds_list_create", {});
        Do("ds_list_add", {Real(list), Real(1), Real(2), Real(3)});
        set(Kind::List, list);
        const double grid = DoNumber("ds_grid_create", {Real(4), Real(4)});
        Do("ds_grid_clear", {Real(grid), Real(1)});
        set(Kind::Grid, grid);
        const double stack = DoNumber("ds_stack_create", {});
        Do("ds_stack_push", {Real(stack), Real(1), Real(2)});
        set(Kind::Stack, stack);
        const double queue = DoNumber("ds_queue_create", {});
        Do("ds_queue_enqueue", {Real(queue), Real(1), Real(2)});
        set(Kind::Queue, queue);
        const double priority = DoNumber("ds_priority_create", {});
        Do("ds_priority_add", {Real(priority), Real(1), Real(1)});
        Do("ds_priority_add", {Real(priority), Real(2), Real(2)});
        set(Kind::Priority, priority);
        const double path = DoNumber("path_add", {});
        Do("path_add_point", {Real(path), Real(0), Real(0), Real(100)});
        Do("path_add_point", {Real(path), Real(64), Real(64), Real(100)});
        set(Kind::Path, path);
        const double layer =
            DoNumber("layer_create", {Real(5), Text("HostileLayer" + std::to_string(++layerSerial))});
        set(Kind::Layer, layer);
        set(Kind::Background, DoNumber("layer_background_create", {Real(layer), Real(0)}));
        set(Kind::SpriteElement, DoNumber("layer_sprite_create", {Real(layer), Real(0), Real(0), Real(0)}));
        set(Kind::Tilemap,
            DoNumber("layer_tilemap_create", {Real(layer), Real(0), Real(0), Real(0), Real(4), Real(4)}));
        set(Kind::SequenceElement,
            DoNumber("layer_sequence_create", {Real(layer), Real(0), Real(0), Real(0)}));
        set(Kind::TileElement, DoNumber("layer_tile_create", {Real(layer), Real(0), Real(0), Real(0), Real(0),
                                                              Real(0), Real(8), Real(8)}));
        const double system = DoNumber("part_system_create_layer", {Real(layer), Real(0)});
        set(Kind::ParticleSystem, system);
        set(Kind::ParticleType, DoNumber("part_type_create", {}));
        set(Kind::Emitter, DoNumber("part_emitter_create", {Real(system)}));
        const double surface = DoNumber("surface_create", {Real(16), Real(16)});
        set(Kind::Surface, surface);
        set(Kind::Sprite,
            DoNumber("sprite_create_from_surface", {Real(surface), Real(0), Real(0), Real(8), Real(8),
                                                    Real(0), Real(0), Real(0), Real(0)}));
        const double instance = DoNumber("instance_create_layer", {Real(32), Real(32), Real(layer), Real(0)});
        set(Kind::Instance, instance);
        const double instance2 =
            DoNumber("instance_create_layer", {Real(64), Real(64), Real(layer), Real(0)});
        set(Kind::Instance2, instance2);
        const double fixture = DoNumber("physics_fixture_create", {});
        Do("physics_fixture_set_box_shape", {Real(fixture), Real(8), Real(8)});
        Do("physics_fixture_set_density", {Real(fixture), Real(0.5)});
        Do("physics_fixture_bind", {Real(fixture), Real(instance)});
        Do("physics_fixture_bind", {Real(fixture), Real(instance2)});
        set(Kind::PhysicsFixture, fixture);
        set(Kind::PhysicsJoint,
            DoNumber("physics_joint_distance_create",
                     {Real(instance), Real(instance2), Real(32), Real(32), Real(64), Real(64), Real(0)}));
        set(Kind::TextFileRead, DoNumber("file_text_open_read", {Text("hostile_r.txt")}));
        int script = -1;
        FindFunctionIndex("hostile_callback", &script);
        set(Kind::Script, script);
        set(Kind::Socket, DoNumber("network_create_socket", {Real(0)}));
        const double vbuf = DoNumber("vertex_create_buffer", {});
        set(Kind::VertexBuffer, vbuf);
        Do("vertex_format_begin", {});
        Do("vertex_format_add_position", {});
        const double format = DoNumber("vertex_format_end", {});
        set(Kind::VertexFormat, format);
        Do("vertex_begin", {Real(vbuf), Real(format)});
        Do("vertex_position", {Real(vbuf), Real(0), Real(0)});
        Do("vertex_position", {Real(vbuf), Real(8), Real(0)});
        Do("vertex_position", {Real(vbuf), Real(0), Real(8)});
        Do("vertex_end", {Real(vbuf)});
        // (An element for every writer, so that each reads its values.)
        Do("vertex_format_begin", {});
        for (const char* add :
             {"vertex_format_add_position", "vertex_format_add_colour", "vertex_format_add_texcoord",
              "vertex_format_add_normal", "vertex_format_add_position_3d"})
            Do(add, {});
        for (const double type : {1.0, 4.0, 6.0})
            Do("vertex_format_add_custom", {Real(type), Real(4)});
        const double rich = DoNumber("vertex_format_end", {});
        const double open = DoNumber("vertex_create_buffer", {});
        Do("vertex_begin", {Real(open), Real(rich)});
        set(Kind::VertexBufferOpen, open);
        m_richFormats.push_back(rich);
        set(Kind::Timeline, DoNumber("timeline_add", {}));
        set(Kind::MpGrid,
            DoNumber("mp_grid_create", {Real(0), Real(0), Real(4), Real(4), Real(16), Real(16)}));
        set(Kind::Camera, DoNumber("camera_create", {}));
        set(Kind::AudioEmitter, DoNumber("audio_emitter_create", {}));
        const double font = DoNumber("font_add_sprite_ext",
                                     {Real(t.handle[int(Kind::Sprite)]), Text("a1b"), Real(1), Real(0)});
        set(Kind::Font, font);
        Do("draw_set_font", {Real(font)});
        const double sound =
            DoNumber("audio_create_buffer_sound",
                     {Real(t.handle[int(Kind::Buffer2)]), Real(4), Real(44100), Real(0), Real(32), Real(0)});
        set(Kind::BufferSound, sound);
        Do("audio_play_sound", {Real(sound), Real(1), Real(1)});
        set(Kind::TextFile, DoNumber("file_text_open_write", {Text("hostile_w.txt")}));
        set(Kind::BinaryFile, DoNumber("file_bin_open", {Text("hostile_w.bin"), Real(2)}));
        t.objects.Clear();
        Do("sequence_create", {}, t.objects.Add());
        RValue* plain = t.objects.Add();
        MakeStruct(plain);
        Do("array_create", {Real(3), Real(1)}, t.objects.Add());
        MakeMethod(t.objects.Add(), "hostile_callback");
        RValue* matrix = t.objects.Add();
        Do("matrix_build_identity", {}, matrix);
        Do("fx_create", {Text("hostile_filter")}, t.objects.Add());
        Do("animcurve_channel_new", {}, t.objects.Add());
        Do("layer_sequence_get_instance", {Real(t.handle[int(Kind::SequenceElement)])}, t.objects.Add());
    }

    // Destroys every thing of every kind the game made at run time.
    // Destroys every thing of every kind the game made at run time: the
    // things made for the sweep by their handles, and whatever else of the
    // kinds with an index table a builtin made (the low indices, which the
    // tables hand out first).
    void DestroyAll()
    {
        // (The buffer sounds before the buffers they play from, which they
        // keep: a buffer in use is not deleted.)
        for (const Handles& h : m_tracked)
        {
            Do("audio_stop_sound", {Real(h.bufferSound)});
            Do("audio_free_buffer_sound", {Real(h.bufferSound)});
            Do("font_delete", {Real(h.font)});
            // (The sprite and the surface by their handles as well: the
            // tables hand out new indices beyond the low ones the walk
            // below visits.)
            Do("sprite_delete", {Real(h.sprite)});
            if (h.surface != m_appSurface)
                Do("surface_free", {Real(h.surface)});
        }
        for (int i = 0; i < 8; ++i)
        {
            if (Do("buffer_exists", {Real(i)}) == "true")
                Do("buffer_delete", {Real(i)});
            for (int kind = 1; kind <= 6; ++kind)
            {
                static const char* const kDestroy[] = {"",
                                                       "ds_map_destroy",
                                                       "ds_list_destroy",
                                                       "ds_stack_destroy",
                                                       "ds_queue_destroy",
                                                       "ds_grid_destroy",
                                                       "ds_priority_destroy"};
                if (Do("ds_exists", {Real(i), Real(kind)}) == "true")
                    Do(kDestroy[kind], {Real(i)});
            }
            if (Do("path_exists", {Real(i)}) == "true")
                Do("path_delete", {Real(i)});
            if (i != m_appSurface && Do("surface_exists", {Real(i)}) == "true")
                Do("surface_free", {Real(i)});
            if (Do("part_system_exists", {Real(i)}) == "true")
                Do("part_system_destroy", {Real(i)});
            if (Do("part_type_exists", {Real(i)}) == "true")
                Do("part_type_destroy", {Real(i)});
            if (Do("timeline_exists", {Real(i)}) == "true")
                Do("timeline_delete", {Real(i)});
        }
        for (int i = m_assetSprites; i < m_assetSprites + 8; ++i)
            if (Do("sprite_exists", {Real(i)}) == "true")
                Do("sprite_delete", {Real(i)});
        Do("instance_destroy", {Real(0)});
        for (const Handles& h : m_tracked)
        {
            Do("layer_destroy", {Real(h.layer)});
            Do("camera_destroy", {Real(h.camera)});
            Do("audio_emitter_free", {Real(h.audioEmitter)});
            Do("vertex_delete_buffer", {Real(h.vertexBuffer)});
            Do("vertex_delete_buffer", {Real(h.vertexBufferOpen)});
            Do("vertex_format_delete", {Real(h.vertexFormat)});
            Do("mp_grid_destroy", {Real(h.mpGrid)});
            Do("network_destroy", {Real(h.socket)});
            Do("file_text_close", {Real(h.textFile)});
            Do("file_bin_close", {Real(h.binaryFile)});
            Do("file_text_close", {Real(h.textFileRead)});
            Do("physics_joint_delete", {Real(h.joint)});
            Do("physics_fixture_delete", {Real(h.fixture)});
        }
        m_tracked.clear();
        for (const double format : m_richFormats)
            Do("vertex_format_delete", {Real(format)});
        m_richFormats.clear();
        for (int32_t i = 0; i < m_sequences.Count(); ++i)
        {
            RValue sequence;
            RValue_SetUndefined(&sequence);
            RValue_Copy(&sequence, &m_sequences[i]);
            Do("sequence_destroy", {sequence});
        }
        m_sequences.Clear();
        // An array's elements go too (a conversion of one of them that
        // empties the array it is in).
        for (int32_t i = 0; i < m_arrays.Count(); ++i)
        {
            RValue array;
            RValue_SetUndefined(&array);
            RValue_Copy(&array, &m_arrays[i]);
            Do("array_resize", {array, Real(0)});
        }
        m_arrays.Clear();
    }

    // Destroys and makes anew (what the hostile struct does).
    void Havoc(bool makeNew)
    {
        DestroyAll();
        if (makeNew)
        {
            m_made.emplace_back(new Things());
            MakeThings(*m_made.back());
            Remember(*m_made.back());
        }
    }

    // The handles of the kinds without an index table to walk.
    struct Handles
    {
        double layer, camera, audioEmitter, vertexBuffer, vertexBufferOpen, vertexFormat, mpGrid, socket,
            textFile, binaryFile, font, bufferSound, fixture, joint, textFileRead, sprite, surface;
    };
    void Remember(const Things& t)
    {
        auto h = [&](Kind k) { return t.handle[int(k)]; };
        m_sequences.Add(t.objects[ObjectSlot(Kind::SequenceStruct)]);
        m_arrays.Add(t.objects[ObjectSlot(Kind::Array)]);
        m_arrays.Add(t.objects[ObjectSlot(Kind::Matrix)]);
        m_tracked.push_back(Handles{h(Kind::Layer), h(Kind::Camera), h(Kind::AudioEmitter),
                                    h(Kind::VertexBuffer), h(Kind::VertexBufferOpen), h(Kind::VertexFormat),
                                    h(Kind::MpGrid), h(Kind::Socket), h(Kind::TextFile), h(Kind::BinaryFile),
                                    h(Kind::Font), h(Kind::BufferSound), h(Kind::PhysicsFixture),
                                    h(Kind::PhysicsJoint), h(Kind::TextFileRead), h(Kind::Sprite),
                                    h(Kind::Surface)});
    }

    void Fresh(Things& t)
    {
        MakeThings(t);
        Remember(t);
    }

    void ForgetMade() { m_made.clear(); }

    // A struct {plain, valueOf, toString} whose two methods run
    // hostile_value and hostile_text.
    static void MakeHostile(RValue* out, const RValue& plain)
    {
        MakeStruct(out);
        ZrObjectBase* s = out->obj;
        RValue_Copy(s->GetOrCreateMemberByName("plain"), &plain);
        RValue method;
        RValue_SetUndefined(&method);
        MakeMethod(&method, "hostile_value");
        RValue_Copy(s->GetOrCreateMemberByName("valueOf"), &method);
        RValue_Free(&method);
        MakeMethod(&method, "hostile_text");
        RValue_Copy(s->GetOrCreateMemberByName("toString"), &method);
        RValue_Free(&method);
    }

    static void MakeStruct(RValue* out)
    {
        ZrObjectBase* object = AllocObject(8, KIND_UNSET, OBJECT_KIND_STRUCT);
        object->m_className = "___struct___hostile";
        object->SetHooksRecord(nullptr);
        RValue_Free(out);
        RValue_SetObject(out, object);
    }

    static void MakeMethod(RValue* out, const char* script)
    {
        int index = -1;
        RValue_Free(out);
        if (FindFunctionIndex(script, &index))
            VM_MakeMethodForIndex(out, index);
    }

    // The plain value of an argument against the things.
    void PlainValue(RValue* out, const Arg& a, Things& t)
    {
        RValue_Free(out);
        switch (a.kind)
        {
        case Kind::Number:
            RValue_SetReal(out, a.number);
            return;
        case Kind::Text:
            *out = Text(a.text);
            return;
        default:
            if (const int slot = ObjectSlot(a.kind); slot >= 0)
                RValue_Copy(out, &t.objects[slot]);
            else
                RValue_SetReal(out, t.handle[int(a.kind)]);
            return;
        }
    }

    int32_t m_appSurface = -1;
    int32_t m_assetSprites = 1;
    std::vector<Handles> m_tracked;
    std::vector<double> m_richFormats;
    GCHeldValues<4> m_sequences; // the sequences made at run time
    GCHeldValues<4> m_arrays;    // the things' arrays
    std::vector<std::unique_ptr<Things>> m_made;
};

// ---- The rows -----------------------------------------------------------------------------

// What a call is given besides plain values.
struct Setup
{
    int hostileAt = -1;   // the argument position given the hostile struct
    int longAt = -1;      // the position given a struct whose text is long (it runs no builtin)
    int referenceAt = -1; // the position given as a reference to a cell of an array holding its value
    // The containers and arrays among the arguments: as made, holding one
    // struct more, or holding count values and nothing else.
    enum class Fill
    {
        None,
        One,
        Every,
    } fill = Fill::None;
    bool fillHostile = false; // what they are filled with: hostile structs, else their plain values (1)
    int count = 0;
    // Everything destroyed, and made anew or not, before the call.
    enum class Before
    {
        Nothing,
        Remade,
        Gone,
    } before = Before::Nothing;

    std::string Label() const
    {
        std::string label;
        auto add = [&](const std::string& part) { label += (label.empty() ? "" : ", ") + part; };
        if (hostileAt >= 0)
            add("argument " + std::to_string(hostileAt + 1));
        if (longAt >= 0)
            add("argument " + std::to_string(longAt + 1) + " a long text");
        if (referenceAt >= 0)
            add("argument " + std::to_string(referenceAt + 1) + " by reference");
        if (fill == Fill::One)
            add(fillHostile ? "holding the struct" : "holding its plain value");
        if (fill == Fill::Every)
            add(std::string(fillHostile ? "holding only structs, " : "holding only plain values, ") +
                std::to_string(count));
        if (before == Before::Remade)
            add("everything made anew");
        if (before == Before::Gone)
            add("everything gone");
        return label.empty() ? "plain" : label;
    }
};

struct Row
{
    std::string name;
    BuiltinFn fn;
    std::vector<Arg> args;
};

// Runs of the hostile struct's code (its conversions, and the callbacks
// given as functions), and those of the call running now.
int g_HavocRuns = 0;
int g_CallHavocs = 0;

// A struct {plain, long, valueOf, toString} whose toString gives a long
// text (which grows the text scratch where a builtin takes it) and whose
// valueOf gives its plain value; it runs no builtin.
void MakeLong(RValue* out, const RValue& plain);

class Runner
{
public:
    explicit Runner(Sweep& sweep) : m_sweep(sweep) {}

    std::string Run(const Row& row, const Setup& setup = {})
    {
        m_target = Do("surface_get_target", {});
        Things things;
        m_sweep.Fresh(things);
        if (setup.fill == Setup::Fill::One)
            Fill(row, things, setup.fillHostile);
        if (setup.fill == Setup::Fill::Every)
            FillEvery(row, things, setup.fillHostile, setup.count);
        Held args;
        for (size_t i = 0; i < row.args.size(); ++i)
        {
            RValue* a = args.values.Add();
            RValue plain;
            RValue_SetUndefined(&plain);
            m_sweep.PlainValue(&plain, row.args[i], things);
            if (int(i) == setup.hostileAt)
                m_sweep.MakeHostile(a, plain);
            else if (int(i) == setup.longAt)
                MakeLong(a, plain);
            else
                RValue_Copy(a, &plain);
            RValue_Free(&plain);
            if (int(i) == setup.referenceAt)
                MakeReference(a, things);
        }
        if (setup.before != Setup::Before::Nothing)
            m_sweep.Havoc(setup.before == Setup::Before::Remade);
        CInstance* self = InstanceIdMap_Find(int32_t(things.handle[int(Kind::Instance)]));
        if (Verbose())
            fprintf(stderr, "hostile: %s %s\n", row.name.c_str(), setup.Label().c_str());
        const int havocBefore = g_HavocRuns;
        const int64_t reportsBefore = CodeDoor_Reports();
        g_CallHavocs = 0;
        const std::string outcome =
            CallAs(row.name.c_str(), row.fn, args.values.Data(), args.values.Count(), self);
        m_converted = g_HavocRuns != havocBefore;
        NoteDoorReports(m_sweep, row.name + " " + setup.Label(), reportsBefore);
        ++m_sweep.callsRun;
        Cleanup();
        return outcome;
    }

    // Whether the last call ran the hostile struct's code: it converted the
    // struct (or called the function given). A builtin that takes the
    // struct as a value (stores it, returns it, tests its kind) answers for
    // a struct, not for its plain value, and runs no game code.
    bool Converted() const { return m_converted; }

    static bool Verbose()
    {
        static const bool verbose = std::getenv("TALVEXION_HOSTILE_VERBOSE") != nullptr;
        return verbose;
    }

    // A failure, naming the call, for every entry into game code through a
    // closed door since `before`: a builtin that converts its argument
    // after the argument phase, or runs game code where it holds what it
    // looked up, is reported so whatever that code did.
    static void NoteDoorReports(Sweep& sweep, const std::string& what, int64_t before)
    {
        const int64_t reports = CodeDoor_Reports() - before;
        if (reports <= 0)
            return;
        sweep.doorReports += reports;
        const char* closer = CodeDoor_LastCloser();
        sweep.failures.push_back(what + ": " + std::to_string(reports) +
                                 " entries into game code through a closed door (the last in " +
                                 (closer != nullptr ? closer : "?") + ")");
    }

private:
    RValue One(bool hostile)
    {
        RValue v;
        RValue_SetUndefined(&v);
        const RValue one = Real(1);
        if (hostile)
            m_sweep.MakeHostile(&v, one);
        else
            v = one;
        return v;
    }

    // The containers among the arguments hold the hostile struct (or its
    // plain value, 1) besides what they hold.
    void Fill(const Row& row, Things& t, bool hostile)
    {
        RValue v = One(hostile);
        // (Held by the things while the call runs, as the containers hold it.)
        t.objects.Add(v);
        auto copy = [&]()
        {
            RValue c;
            RValue_SetUndefined(&c);
            RValue_Copy(&c, &v);
            return c;
        };
        for (const Arg& a : row.args)
        {
            const double h = t.handle[int(a.kind)];
            switch (a.kind)
            {
            case Kind::Grid:
                Do("ds_grid_set", {Real(h), Real(1), Real(1), copy()});
                break;
            case Kind::List:
                Do("ds_list_add", {Real(h), copy()});
                break;
            case Kind::Map:
                Do("ds_map_set", {Real(h), Text("h"), copy()});
                break;
            case Kind::Stack:
                Do("ds_stack_push", {Real(h), copy()});
                break;
            case Kind::Queue:
                Do("ds_queue_enqueue", {Real(h), copy()});
                break;
            case Kind::Priority:
                Do("ds_priority_add", {Real(h), copy(), copy()});
                break;
            case Kind::Array:
            case Kind::Matrix:
            {
                // (In place: the array the arguments hold.)
                RefDynamicArrayOfRValue* array = t.objects[ObjectSlot(a.kind)].arr;
                if (array != nullptr && array->length > 1)
                {
                    GCOwnerScope owner(array);
                    RValue_Copy(&array->items[1], &v);
                }
                break;
            }
            default:
                break;
            }
        }
        RValue_Free(&v);
    }

    // The containers and arrays among the arguments hold count values and
    // nothing else (a grid every one of its cells, a matrix its 16), each
    // a hostile struct (or its plain value).
    void FillEvery(const Row& row, Things& t, bool hostile, int count)
    {
        auto value = [&](double plain)
        {
            RValue v;
            RValue_SetUndefined(&v);
            if (hostile)
                m_sweep.MakeHostile(&v, Real(plain));
            else
                RValue_SetReal(&v, plain);
            t.objects.Add(v);
            return v;
        };
        for (const Arg& a : row.args)
        {
            const double h = t.handle[int(a.kind)];
            switch (a.kind)
            {
            case Kind::Grid:
                for (int x = 0; x < 4; ++x)
                    for (int y = 0; y < 4; ++y)
                        Do("ds_grid_set", {Real(h), Real(x), Real(y), value(1)});
                break;
            case Kind::List:
                Do("ds_list_clear", {Real(h)});
                for (int i = 0; i < count; ++i)
                    Do("ds_list_add", {Real(h), value(1)});
                break;
            case Kind::Map:
                Do("ds_map_clear", {Real(h)});
                for (int i = 0; i < count; ++i)
                    Do("ds_map_set", {Real(h), Text("k" + std::to_string(i)), value(1)});
                break;
            case Kind::Stack:
                Do("ds_stack_clear", {Real(h)});
                for (int i = 0; i < count; ++i)
                    Do("ds_stack_push", {Real(h), value(1)});
                break;
            case Kind::Queue:
                Do("ds_queue_clear", {Real(h)});
                for (int i = 0; i < count; ++i)
                    Do("ds_queue_enqueue", {Real(h), value(1)});
                break;
            case Kind::Priority:
                Do("ds_priority_clear", {Real(h)});
                for (int i = 0; i < count; ++i)
                    Do("ds_priority_add", {Real(h), value(1), value(i)});
                break;
            case Kind::Array:
            case Kind::Matrix:
            {
                // (In place: the array the arguments hold.)
                RefDynamicArrayOfRValue* array = t.objects[ObjectSlot(a.kind)].arr;
                if (array == nullptr)
                    break;
                const int n = a.kind == Kind::Matrix ? 16 : count;
                array->Resize(n);
                GCOwnerScope owner(array);
                for (int i = 0; i < n; ++i)
                {
                    const double plain = a.kind == Kind::Matrix ? (i % 5 == 0 ? 1.0 : 0.0) : 1.0;
                    RValue v = value(plain);
                    RValue_Copy(&array->items[i], &v);
                    RValue_Free(&v);
                }
                break;
            }
            default:
                break;
            }
        }
    }

    // The argument becomes a reference to the cell of a new array (held by
    // the things, and emptied with their arrays) that holds its value.
    void MakeReference(RValue* a, Things& t)
    {
        RValue* outer = t.objects.Add();
        Do("array_create", {Real(1), Real(0)}, outer);
        if (RValue_Kind(outer) != KIND_ARRAY || outer->arr == nullptr || outer->arr->length < 1)
            return;
        {
            GCOwnerScope owner(outer->arr);
            RValue_Copy(&outer->arr->items[0], a);
        }
        m_sweep.m_arrays.Add(*outer);
        RValue outerCopy;
        RValue_SetUndefined(&outerCopy);
        RValue_Copy(&outerCopy, outer);
        Do("array_get", {outerCopy, Real(0), Real(1)}, a);
    }

    // What a call may have left behind: the things, the targets and state
    // stacks it pushed, what it deactivated, a room command.
    void Cleanup()
    {
        m_sweep.DestroyAll();
        m_sweep.ForgetMade();
        // (The targets a call set, down to the one the drawing had.)
        for (int i = 0; i < 8 && Do("surface_get_target", {}) != m_target; ++i)
            Do("surface_reset_target", {});
        Do("matrix_stack_clear", {});
        Do("shader_reset", {});
        Do("instance_activate_all", {});
        Do("draw_enable_drawevent", {Real(1)});
        Do("gc_enable", {Real(1)});
        Do("game_set_speed", {Real(60), Real(0)});
        Do("draw_set_alpha", {Real(1)});
        Do("layer_reset_target_room", {});
        PendingRoomCommand = ROOM_COMMAND_NONE;
    }

    Sweep& m_sweep;
    std::string m_target;
    bool m_converted = false;
};

// Loose comparison: the kinds of outcome alike, numbers aside.
std::string Shape(const std::string& outcome)
{
    std::string out;
    for (char c : outcome)
    {
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == 'e')
        {
            if (out.empty() || out.back() != '#')
                out += '#';
        }
        else
            out += c;
    }
    return out;
}

// The sizes of the containers and arrays that hold only structs.
constexpr int kEverySizes[] = {2, 3, 5, 8, 16};

void RunRow(Sweep& sweep, const Row& row)
{
    Runner runner(sweep);
    ++sweep.rowsRun;
    const std::string plain = runner.Run(row);
    if (Runner::Verbose())
        fprintf(stderr, "plain: %s -> %s\n", row.name.c_str(), plain.substr(0, 160).c_str());
    auto judge = [&](const std::string& what, const std::string& got, const std::vector<std::string>& allowed)
    {
        for (const std::string& a : allowed)
            if (got == a)
                return;
        for (const std::string& a : allowed)
            if (Shape(got) == Shape(a))
            {
                sweep.loose.push_back(row.name + " " + what + ": " + got + " (for " + a + ")");
                return;
            }
        std::string text = row.name + " " + what + ": " + got + ", expected one of";
        for (const std::string& a : allowed)
            text += " [" + a + "]";
        sweep.failures.push_back(text);
    };
    // A call with the struct somewhere, against the same call with
    // everything made anew or gone before it.
    auto judgeAgainstHavoc = [&](Setup setup, const std::string& got, const std::string& reference)
    {
        if (got == reference || got == "struct")
            return;
        Setup remade = setup;
        remade.hostileAt = -1;
        remade.before = Setup::Before::Remade;
        Setup gone = remade;
        gone.before = Setup::Before::Gone;
        judge(setup.Label(), got, {reference, runner.Run(row, remade), runner.Run(row, gone)});
    };
    std::vector<int> converting;
    for (int k = 0; k < int(row.args.size()); ++k)
    {
        Setup setup;
        setup.hostileAt = k;
        const std::string hostile = runner.Run(row, setup);
        if (!runner.Converted())
        {
            ++sweep.takenAsValue;
            continue;
        }
        ++sweep.converted;
        converting.push_back(k);
        // (A builtin that compares its arguments by their numbers may give
        // the struct itself back: min, max, choose.)
        judgeAgainstHavoc(setup, hostile, plain);
    }
    // Two structs in a row: the first's long text grows the text scratch
    // where the builtin takes it, the second runs builtins.
    for (size_t i = 0; i + 1 < converting.size(); ++i)
    {
        if (converting[i + 1] != converting[i] + 1)
            continue;
        Setup longText;
        longText.longAt = converting[i];
        Setup pair = longText;
        pair.hostileAt = converting[i + 1];
        ++sweep.pairs;
        // (Against the call with the long text alone, made only when the
        // pair's answer is not the plain one.)
        const std::string got = runner.Run(row, pair);
        if (got != plain)
            judgeAgainstHavoc(pair, got, runner.Run(row, longText));
    }
    bool holds = false;
    bool holdsArray = false;
    for (const Arg& a : row.args)
    {
        holds = holds || IsContainer(a.kind);
        holdsArray = holdsArray || a.kind == Kind::Array || a.kind == Kind::Matrix;
    }
    if (holds)
    {
        auto holding = [&](Setup::Fill fill, int count, int referenceAt)
        {
            Setup setup;
            setup.fill = fill;
            setup.count = count;
            setup.referenceAt = referenceAt;
            setup.fillHostile = true;
            const std::string held = runner.Run(row, setup);
            if (!runner.Converted())
                return;
            ++sweep.heldConverted;
            Setup heldPlain = setup;
            heldPlain.fillHostile = false;
            const std::string reference = runner.Run(row, heldPlain);
            if (held == reference)
                return;
            Setup gone = heldPlain;
            gone.before = Setup::Before::Gone;
            judge(setup.Label(), held, {reference, runner.Run(row, gone)});
        };
        holding(Setup::Fill::One, 0, -1);
        for (const int count : kEverySizes)
            holding(Setup::Fill::Every, count, -1);
        // An array given by reference, holding the structs.
        for (int p = 0; holdsArray && p < int(row.args.size()); ++p)
            if (row.args[size_t(p)].kind == Kind::Array || row.args[size_t(p)].kind == Kind::Matrix)
                holding(Setup::Fill::Every, 3, p);
    }
    // An array given by reference, with the struct in each position that
    // converts it.
    for (int p = 0; p < int(row.args.size()); ++p)
    {
        if (row.args[size_t(p)].kind != Kind::Array && row.args[size_t(p)].kind != Kind::Matrix)
            continue;
        Setup byReference;
        byReference.referenceAt = p;
        const std::string reference = runner.Run(row, byReference);
        for (const int k : converting)
        {
            if (k == p)
                continue;
            Setup setup = byReference;
            setup.hostileAt = k;
            ++sweep.references;
            judgeAgainstHavoc(setup, runner.Run(row, setup), reference);
        }
    }
}

// ---- Native properties ---------------------------------------------------------------------

// A value as a readback compares it: arrays by their elements.
std::string DescribeDeep(const RValue& v, int depth = 0)
{
    if (RValue_Kind(&v) != KIND_ARRAY || v.arr == nullptr || depth > 2)
        return Describe(v);
    std::string text = "[";
    for (int32_t i = 0; i < v.arr->length; ++i)
        text += (i > 0 ? ", " : "") + DescribeDeep(v.arr->items[i], depth + 1);
    return text + "]";
}

// The names of an engine struct's native properties that take a value:
// its own and its prototype's property members with a setter.
std::vector<std::string> SettableProperties(ZrObjectBase* object)
{
    std::vector<std::string> names;
    for (ZrObjectBase* o : {object, object->m_prototype})
    {
        const MemberMap* members = o != nullptr ? o->m_members : nullptr;
        for (int32_t i = 0; members != nullptr && i < members->Slots(); ++i)
        {
            const RValue* cell = members->CellAt(i);
            if (cell == nullptr || !IsPropertyValue(cell))
                continue;
            const RValue* setter = cell->obj->PeekMember(PROPERTY_MEMBER_SETTER);
            if (setter == nullptr || setter->ptr == nullptr)
                continue;
            const std::string name = Variable_GetName(members->IdAt(i));
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
    }
    return names;
}

// The engine structs whose properties the sweep writes, each made fresh.
struct PropertyOwner
{
    std::string name;
    std::function<void(RValue* out, Things& things)> make;
};

// The first evaluation node of a playing sequence element (its instance's
// active tracks), or nothing.
void EvaluationNodeOf(double element, RValue* out)
{
    RValue instance;
    RValue_SetUndefined(&instance);
    Do("layer_sequence_get_instance", {Real(element)}, &instance);
    if (RValue_Kind(&instance) != KIND_OBJECT)
    {
        RValue_Free(&instance);
        return;
    }
    RValue tracks;
    RValue_SetUndefined(&tracks);
    Do("variable_struct_get", {instance, Text("activeTracks")}, &tracks);
    if (RValue_Kind(&tracks) == KIND_ARRAY && tracks.arr != nullptr && tracks.arr->length > 0)
        RValue_Copy(out, &tracks.arr->items[0]);
    RValue_Free(&tracks);
}

// The sequence element made for the sweep's evaluation nodes.
double g_NodeElement = -1.0;

std::vector<PropertyOwner> PropertyOwners()
{
    std::vector<PropertyOwner> owners;
    auto made = [&](const std::string& name, const char* builtin, std::vector<double> args)
    {
        owners.push_back({name, [builtin, args](RValue* out, Things&)
                          {
                              std::vector<RValue> values;
                              for (double a : args)
                                  values.push_back(Real(a));
                              Do(builtin, values, out);
                          }});
    };
    made("nineslice", "sprite_nineslice_create", {});
    owners.push_back({"sprite nineslice", [](RValue* out, Things& t)
                      { Do("sprite_get_nineslice", {Real(t.handle[int(Kind::Sprite)])}, out); }});
    made("sequence", "sequence_create", {});
    for (int kind = 1; kind <= 16; ++kind)
    {
        made("track " + std::to_string(kind), "sequence_track_new", {double(kind)});
        made("keyframe " + std::to_string(kind), "sequence_keyframe_new", {double(kind)});
        made("keyframe data " + std::to_string(kind), "sequence_keyframedata_new", {double(kind)});
    }
    made("animation curve", "animcurve_create", {});
    made("animation curve channel", "animcurve_channel_new", {});
    made("animation curve point", "animcurve_point_new", {});
    owners.push_back({"sequence instance", [](RValue* out, Things& t)
                      { Do("layer_sequence_get_instance", {Real(t.handle[int(Kind::SequenceElement)])}, out); }});
    owners.push_back({"evaluation node", [](RValue* out, Things&) { EvaluationNodeOf(g_NodeElement, out); }});
    owners.push_back({"weak reference", [](RValue* out, Things& t)
                      {
                          RValue plain;
                          RValue_SetUndefined(&plain);
                          RValue_Copy(&plain, &t.objects[ObjectSlot(Kind::Struct)]);
                          Do("weak_ref_create", {plain}, out);
                      }});
    return owners;
}

// Writes to every settable property of one engine struct, each as the game
// writes one (variable_struct_set, a member assignment): the value itself a
// hostile struct, or an array with a hostile struct in each position and in
// every one. Each write must read back as the plain write did (the setter
// uses what it read, or refuses), and enter no game code through a closed
// door. Owners that cannot be made here (no such struct) are failures.
void RunPropertyRow(Sweep& sweep, const PropertyOwner& owner)
{
    Things things;
    sweep.Fresh(things);
    GCHeldValues<4> held;
    RValue* object = held.Add();
    owner.make(object, things);
    if (RValue_Kind(object) != KIND_OBJECT || object->obj == nullptr)
    {
        // (Kinds of keyframe data that do not exist give none.)
        if (owner.name.rfind("keyframe", 0) != 0 && owner.name.rfind("track", 0) != 0)
            sweep.failures.push_back("no " + owner.name + " to write properties of");
        sweep.DestroyAll();
        return;
    }
    const std::vector<std::string> names = SettableProperties(object->obj);
    for (const std::string& name : names)
    {
        ++sweep.propertyRows;
        const std::string what = owner.name + "." + name;
        auto value = [&]()
        {
            RValue v;
            RValue_SetUndefined(&v);
            RValue o;
            RValue_SetUndefined(&o);
            RValue_Copy(&o, object);
            Do("variable_struct_get", {o, Text(name)}, &v);
            return v;
        };
        auto write = [&](const std::string& label, const RValue& v)
        {
            RValue o;
            RValue_SetUndefined(&o);
            RValue_Copy(&o, object);
            RValue copy;
            RValue_SetUndefined(&copy);
            RValue_Copy(&copy, &v);
            const int64_t reportsBefore = CodeDoor_Reports();
            g_CallHavocs = 0;
            const std::string outcome = Do("variable_struct_set", {o, Text(name), copy});
            Runner::NoteDoorReports(sweep, what + " " + label, reportsBefore);
            ++sweep.callsRun;
            sweep.DestroyAll();
            sweep.ForgetMade();
            return outcome;
        };
        GCHeldValues<2> plainHeld;
        RValue* current = plainHeld.Add();
        *current = value();
        const uint32_t kind = RValue_Kind(current);
        const bool scalar = kind == KIND_REAL || kind == KIND_STRING || kind == KIND_BOOL || kind == KIND_INT32 ||
                            kind == KIND_INT64;
        const bool array = kind == KIND_ARRAY && current->arr != nullptr;
        // The plain write, and what it reads back.
        write("plain", *current);
        RValue readback = value();
        const std::string expected = DescribeDeep(readback);
        RValue_Free(&readback);
        auto check = [&](const std::string& label, const RValue& v, bool judged)
        {
            const int havocBefore = g_HavocRuns;
            write(label, v);
            // (A setter that takes the struct as it is, a bool's, is not
            // judged.)
            const bool converted = g_HavocRuns != havocBefore;
            if (converted)
                ++sweep.propertyConversions;
            RValue got = value();
            const std::string gotText = DescribeDeep(got);
            RValue_Free(&got);
            if (Runner::Verbose())
                fprintf(stderr, "property: %s %s -> %s\n", what.c_str(), label.c_str(), gotText.c_str());
            if (judged && converted && gotText != expected)
                sweep.failures.push_back(what + " " + label + ": reads back " + gotText + ", expected " + expected);
            // (Back to the plain value for the next write.)
            write("plain again", *current);
        };
        GCHeldValues<2> hostileHeld;
        RValue* hostile = hostileHeld.Add();
        Sweep::MakeHostile(hostile, *current);
        check("given a hostile struct", *hostile, scalar);
        if (!array)
            continue;
        const int32_t n = current->arr->length;
        for (int32_t k = -1; k < n; ++k)
        {
            // An array of the elements, with a hostile struct in position k
            // (k = -1: in every position).
            GCHeldValue madeHeld;
            RValue* made = madeHeld.Add();
            Do("array_create", {Real(n), Real(0)}, made);
            for (int32_t i = 0; i < n && made->arr != nullptr; ++i)
            {
                GCOwnerScope scope(made->arr);
                if (i == k || k < 0)
                    Sweep::MakeHostile(&made->arr->items[i], current->arr->items[i]);
                else
                    RValue_Copy(&made->arr->items[i], &current->arr->items[i]);
            }
            bool elementsScalar = true;
            for (int32_t i = 0; i < n; ++i)
            {
                const uint32_t e = RValue_Kind(&current->arr->items[i]);
                elementsScalar = elementsScalar && (e == KIND_REAL || e == KIND_STRING || e == KIND_BOOL);
            }
            check(k < 0 ? "given an array of hostile structs" : "given an array with a hostile struct at " +
                                                                     std::to_string(k),
                  *made, elementsScalar);
        }
    }
    sweep.DestroyAll();
    sweep.ForgetMade();
}

// ---- Values the runner reads while it draws ------------------------------------------------

// Hostile structs the game stores where the runner reads them later, as it
// draws (a filter's parameters, among them an array the game changes after
// storing it; a layer's scripts; the arrays of a playing sequence's
// evaluation node), then frames drawn with the filter's
// shader: the drawing runs no game code (no struct converts, no door is
// entered). (What the filter uploads is seen in a window, in
// Filters_EndToEnd_Test: the recording device has no active uniforms.)
class StoredValues
{
public:
    // One call a step, from the step the values are stored in; true once
    // the frames are drawn and checked.
    bool Step(Sweep& sweep)
    {
        switch (m_step++)
        {
        case 0:
            Store(sweep);
            m_havocRuns = g_HavocRuns;
            m_reports = CodeDoor_Reports();
            if (GLRecorder* gl = GLRecorder::Current())
            {
                gl->Clear();
                gl->keepCalls = true;
            }
            return false;
        case 1:
        case 2:
            return false; // (the frames are drawn)
        default:
            Check(sweep);
            return true;
        }
    }

private:
    RValue Hostile(double plain)
    {
        RValue v;
        RValue_SetUndefined(&v);
        Sweep::MakeHostile(&v, Real(plain));
        return v;
    }

    void Store(Sweep& sweep)
    {
        const double layer = DoNumber("layer_create", {Real(-50), Text("HostileFilter")});
        RValue* fx = m_held.Add();
        Do("fx_create", {Text("hostile_filter")}, fx);
        auto effect = [&]
        {
            RValue v;
            RValue_SetUndefined(&v);
            RValue_Copy(&v, fx);
            return v;
        };
        Do("fx_set_parameter", {effect(), Text("u_value"), Hostile(1)});
        RValue array;
        RValue_SetUndefined(&array);
        Do("array_create", {Real(3), Real(0)}, &array);
        for (int32_t i = 0; i < 3 && array.arr != nullptr; ++i)
        {
            GCOwnerScope owner(array.arr);
            Sweep::MakeHostile(&array.arr->items[i], Real(1));
        }
        Do("fx_set_parameter", {effect(), Text("u_array"), array});
        Do("fx_set_parameter", {effect(), Text("u_sampler"), Hostile(0)});
        Do("layer_set_fx", {Real(layer), effect()});
        Do("layer_enable_fx", {Real(layer), Real(1)});
        // The game changes the array the parameter keeps.
        RValue* stored = m_held.Add();
        Do("fx_get_parameter", {effect(), Text("u_array")}, stored);
        if (RValue_Kind(stored) == KIND_ARRAY && stored->arr != nullptr && stored->arr->length > 0)
        {
            GCOwnerScope owner(stored->arr);
            Sweep::MakeHostile(&stored->arr->items[0], Real(1));
        }
        Do("layer_script_begin", {Real(layer), Hostile(0)});
        Do("layer_script_end", {Real(layer), Hostile(0)});
        sweep.storedValues += 7;
        // The arrays a playing sequence's evaluation node keeps (its matrix
        // and colours), written plain, then given a struct in every
        // position by the game: the sequence is evaluated and drawn.
        RValue* node = m_held.Add();
        EvaluationNodeOf(g_NodeElement, node);
        if (RValue_Kind(node) != KIND_OBJECT)
        {
            sweep.failures.push_back("stored values: the sequence element has no evaluation node");
            return;
        }
        for (const auto& [name, length] :
             {std::pair<const char*, int32_t>{"matrix", 16}, {"colormultiply", 4}, {"coloradd", 4}})
        {
            // (Held: the structs made into it may collect.)
            GCHeldValue held;
            RValue* plain = held.Add();
            Do("array_create", {Real(length), Real(1)}, plain);
            RValue given;
            RValue_SetUndefined(&given);
            RValue_Copy(&given, plain);
            RValue nodeCopy;
            RValue_SetUndefined(&nodeCopy);
            RValue_Copy(&nodeCopy, node);
            Do("variable_struct_set", {nodeCopy, Text(name), given});
            RValue kept;
            RValue_SetUndefined(&kept);
            RValue_Copy(&kept, node);
            RValue* stored = m_held.Add();
            Do("variable_struct_get", {kept, Text(name)}, stored);
            for (RValue* array : {plain, stored})
                for (int32_t i = 0;
                     RValue_Kind(array) == KIND_ARRAY && array->arr != nullptr && i < array->arr->length; ++i)
                {
                    GCOwnerScope owner(array->arr);
                    Sweep::MakeHostile(&array->arr->items[i], Real(1));
                    ++sweep.storedValues;
                }
        }
    }

    void Check(Sweep& sweep)
    {
        GLRecorder* gl = GLRecorder::Current();
        const CShader* shader = Shader_Get(Shader_Find("hostile_filter_shader"));
        const GLShader* program =
            shader != nullptr ? ShaderManager_GetByIndex(shader->m_record.programIndex) : nullptr;
        int filterPasses = 0;
        for (size_t i = 0; gl != nullptr && program != nullptr && i < gl->Calls().size(); ++i)
            if (gl->Calls()[i].entry == GL_ENTRY_UseProgram && gl->Calls()[i].Int(0) == program->program)
                ++filterPasses;
        if (gl != nullptr)
        {
            gl->keepCalls = false;
            gl->Clear();
        }
        ++sweep.storedChecks;
        if (g_HavocRuns != m_havocRuns)
            sweep.failures.push_back("stored values: " + std::to_string(g_HavocRuns - m_havocRuns) +
                                     " conversions while frames were drawn");
        if (CodeDoor_Reports() != m_reports)
            sweep.failures.push_back("stored values: game code entered through a closed door while frames were "
                                     "drawn (in " +
                                     std::string(CodeDoor_LastCloser() != nullptr ? CodeDoor_LastCloser() : "?") +
                                     ")");
        if (filterPasses < 2)
            sweep.failures.push_back("stored values: the filter ran " + std::to_string(filterPasses) +
                                     " times over the frames drawn");
    }

    int m_step = 0;
    int m_havocRuns = 0;
    int64_t m_reports = 0;
    GCHeldValues<8> m_held;
};

void MakeLong(RValue* out, const RValue& plain)
{
    static const std::string kLong = [] {
        std::string text;
        while (text.size() < 8192)
            text += "a long text, ";
        return text;
    }();
    Sweep::MakeStruct(out);
    ZrObjectBase* s = out->obj;
    RValue_Copy(s->GetOrCreateMemberByName("plain"), &plain);
    RValue text = Text(kLong);
    RValue_Copy(s->GetOrCreateMemberByName("long"), &text);
    RValue_Free(&text);
    RValue method;
    RValue_SetUndefined(&method);
    Sweep::MakeMethod(&method, "hostile_plain");
    RValue_Copy(s->GetOrCreateMemberByName("valueOf"), &method);
    RValue_Free(&method);
    Sweep::MakeMethod(&method, "hostile_long");
    RValue_Copy(s->GetOrCreateMemberByName("toString"), &method);
    RValue_Free(&method);
}

// ---- The game -------------------------------------------------------------------------------

// Rows per step: the instances a step destroys stay until its end.
constexpr int kRowsPerStep = 2;

// What the game's Draw event does each step (true when the game is to
// end), and what the hostile struct does before it gives its value.
std::function<bool()> g_StepWork;
std::function<void()> g_HavocWork;

void HostileStep(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    if (g_StepWork && g_StepWork())
    {
        g_StepWork = nullptr;
        Do("game_end", {});
    }
}

void HostileHavoc(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    ++g_HavocRuns;
    if (g_HavocWork)
        g_HavocWork();
    GC_StressCollect();
}

void (*g_SavedRegister)() = nullptr;
void RegisterWithHostile()
{
    g_SavedRegister();
    RegisterBuiltin("hostile_step", HostileStep, 0);
    RegisterBuiltin("hostile_havoc", HostileHavoc, 0);
}

// The scratch is used as a string builtin given numbers uses it.
const char* kScratchUse = R"(    push.i 12345
    conv.i.v
    call.i string_length 1
    popz.v
    push.i 212
    conv.i.v
    push.i 1
    conv.i.v
    call.i string_pos 2
    popz.v
)";

std::string GameSource()
{
    return std::string(R"(
bytecode 17
major_version 2
game_name "hostile"
window 320 240
room_order 0
sprite spr0
    frame "frame.png"
end
background ts image="tiles.png" tile_width=8 tile_height=8 columns=2 tile_count=2
end
sequence seq0 length=30
    track GraphicTrack "g"
    key 0 spr0 length=30
end
animcurve crv0
    curve_channel ch type=linear
    point 0 0
    point 1 1
end
code ctl_draw
    call.i hostile_step 0
    popz.v
    exit.i
end
code hostile_value args=0
    call.i hostile_havoc 0
    popz.v
)") + kScratchUse +
           R"(    call.i gc_collect 0
    popz.v
    push.v self.plain
    ret.v
end
code hostile_text args=0
    call.i hostile_havoc 0
    popz.v
)" + kScratchUse +
           R"(    call.i gc_collect 0
    popz.v
    push.v self.plain
    call.i string 1
    ret.v
end
code hostile_plain args=0
    push.v self.plain
    ret.v
end
code hostile_long args=0
    push.v self.long
    ret.v
end
code hostile_callback args=2
    call.i hostile_havoc 0
    popz.v
    push.i 0
    conv.i.v
    ret.v
end
script hostile_value hostile_value
script hostile_text hostile_text
script hostile_callback hostile_callback
script hostile_plain hostile_plain
script hostile_long hostile_long
effect_description "hostile_filter" "{\"name\":\"hostile_filter\",\"type\":\"filter\",\"parameters\":[{\"name\":\"u_value\",\"type\":\"float\",\"elements\":1,\"default\":[1]},{\"name\":\"u_array\",\"type\":\"float\",\"elements\":3,\"default\":[1,1,1]},{\"name\":\"u_sampler\",\"type\":\"sampler\",\"default\":\"spr0\"}]}"
shader hostile_filter_shader
    attribute in_Position
    attribute in_Colour
    attribute in_TextureCoord
    vertex "attribute vec3 in_Position;"
    vertex "attribute vec4 in_Colour;"
    vertex "attribute vec2 in_TextureCoord;"
    vertex "uniform mat4 tx_Matrices[5];"
    vertex "varying vec2 v_uv;"
    vertex "void main() { gl_Position = tx_Matrices[4] * vec4(in_Position, 1.0); v_uv = in_TextureCoord; }"
    fragment "uniform sampler2D tx_BaseTexture;"
    fragment "uniform sampler2D u_sampler;"
    fragment "uniform float u_value;"
    fragment "uniform vec3 u_array;"
    fragment "varying vec2 v_uv;"
    fragment "void main() { gl_FragColor = texture2D(tx_BaseTexture, v_uv) * u_value * vec4(u_array, 1.0) + texture2D(u_sampler, v_uv); }"
end
object obj_thing
end
object obj_other
end
object obj_gone
end
object obj_ctl persistent=1
    event draw 0 ctl_draw
end
room r0 width=320 height=240 speed=60 physics=1
    layer Instances type=instances depth=0
    instance obj_ctl 0 0 layer=Instances
    layer Back type=background depth=100 sprite=0
    layer Assets type=assets depth=50
    layer Tiles type=tilemap depth=40 tileset=0 columns=4 rows=4
end
)";
}

std::vector<uint8_t> Picture(int width, int height, uint32_t colour)
{
    std::vector<uint32_t> pixels(size_t(width * height), colour);
    return gamebuilder::EncodePNG(reinterpret_cast<const uint8_t*>(pixels.data()), width, height);
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The game run in this process on the test edges until its work is done;
// the runner's exit code.
int RunGame()
{
    char pattern[] = "/tmp/tvx_hostile_XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return -1;
    const std::filesystem::path dir = pattern;
    WriteFile(dir / "frame.png", Picture(16, 16, 0xFF0000FF));
    WriteFile(dir / "tiles.png", Picture(16, 8, 0xFF00FF00));
    const std::vector<uint8_t> image = gamebuilder::BuildFromSource(GameSource(), dir.string());
    std::filesystem::remove_all(dir);

    TestClockScope clock;
    TestFileSystemScope files;
    TestWindowScope window;
    TestSocketsScope sockets;
    GLRecorder gl;
    // (Nothing reads what it records, but what a test asks for.)
    gl.keepCalls = false;
    gl.keepVertexBytes = false;
    TestFileSystem_Put("assets/game.unx", std::string(image.begin(), image.end()));
    struct PoolsBack
    {
        bool was = MemoryManager::PoolsEnabled();
        ~PoolsBack() { MemoryManager::SetPoolsEnabled(was); }
    } poolsBack;
    struct Quiet
    {
        tagIConsole* main = g_pMainLog;
        tagIConsole* debug = g_pDebugLog;
        Quiet()
        {
            if (!Runner::Verbose())
                g_pMainLog = g_pDebugLog = &g_DummyConsole;
        }
        ~Quiet()
        {
            g_pMainLog = main;
            g_pDebugLog = debug;
        }
    } quiet;
    g_HavocRuns = 0;
    g_SavedRegister = g_GameFileServices.registerBuiltins;
    g_GameFileServices.registerBuiltins = RegisterWithHostile;
    struct Restore
    {
        ~Restore()
        {
            g_GameFileServices.registerBuiltins = g_SavedRegister;
            g_StepWork = nullptr;
            g_HavocWork = nullptr;
            g_Functions.clear();
        }
    } restore;
    g_Functions.clear();
    // The collector's stress mode when the environment asks for it (make
    // hostile), as the runner's main takes it.
    GC_StressFromEnvironment();
    struct StressOff
    {
        ~StressOff() { GC_SetStressMode(0); }
    } stressOff;
    // Every entry into game code through a closed door is counted and named
    // by the call that made it (the test fails for each), not the end of the
    // process at the first.
    struct DoorReports
    {
        CodeDoorMode mode = CodeDoor_Mode();
        DoorReports() { CodeDoor_SetMode(CodeDoorMode::Report); }
        ~DoorReports() { CodeDoor_SetMode(mode); }
    } doorReports;
    char* argv[] = {const_cast<char*>("talvexion"), const_cast<char*>("-headless"),
                    const_cast<char*>("-noaudio")};
    return TalvexionMain(3, argv);
}

void PrepareRows(Sweep& sweep, std::vector<Row>& rows)
{
    for (int i = 0; i < Builtin_Count(); ++i)
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        int argc = 0;
        GetBuiltinEntry(i, &entry, &fn, &argc);
        if (entry == nullptr || fn == nullptr || argc == 0)
            continue;
        const std::string name = entry->name;
        // (TALVEXION_HOSTILE_SKIP names builtins to leave out of a run, by
        // commas: to find every fault of a sanitized run, which ends at the
        // first.)
        static const std::string runSkips =
            std::getenv("TALVEXION_HOSTILE_SKIP") != nullptr
                ? "," + std::string(std::getenv("TALVEXION_HOSTILE_SKIP")) + ","
                : "";
        if (runSkips.find("," + name + ",") != std::string::npos)
            continue;
        if (const char* reason = SkipReason(name))
        {
            sweep.skipped.push_back(name + ": " + reason);
            continue;
        }
        Row row{name, fn, {}};
        const Rule* rule = RuleFor(name);
        if (rule != nullptr)
            row.args = ParseArgs(rule->args);
        const int count = argc > 0 ? argc : (rule != nullptr ? rule->anyCount : 3);
        row.args.resize(size_t(count));
        rows.push_back(row);
    }
    // The files the reading builtins read.
    for (const char* file : {"hostile_r.txt", "hostile.csv"})
    {
        const double f = DoNumber("file_text_open_write", {Text(file)});
        Do("file_text_write_string", {Real(f), Text("1,2")});
        Do("file_text_writeln", {Real(f)});
        Do("file_text_write_string", {Real(f), Text("3,4")});
        Do("file_text_close", {Real(f)});
    }
    // A sequence element that plays on, whose instance's evaluation nodes
    // take property writes.
    const double nodeLayer = DoNumber("layer_create", {Real(7), Text("HostileNodes")});
    g_NodeElement = DoNumber("layer_sequence_create", {Real(nodeLayer), Real(0), Real(0), Real(0)});
    // Surfaces and sprites the game has before the sweep stay (the
    // application surface, the sprite assets).
    for (int i = 0; i < 8; ++i)
    {
        if (Do("surface_exists", {Real(i)}) == "true")
            sweep.m_appSurface = i;
        if (Do("sprite_exists", {Real(i)}) == "true")
            sweep.m_assetSprites = i + 1;
    }
}

} // namespace

TEST(HostileArguments, EveryBuiltinOutlivesWhatItsArgumentsConversionsDo)
{
    Sweep sweep;
    std::vector<Row> rows;
    const std::vector<PropertyOwner> owners = PropertyOwners();
    size_t nextOwner = 0;
    StoredValues stored;
    bool storedDone = false;
    g_StepWork = [&]
    {
        if (rows.empty())
            PrepareRows(sweep, rows);
        for (int n = 0; n < kRowsPerStep && sweep.next < rows.size(); ++n)
            RunRow(sweep, rows[sweep.next++]);
        // Then the native properties, one owner a step.
        if (sweep.next >= rows.size() && nextOwner < owners.size())
        {
            RunPropertyRow(sweep, owners[nextOwner++]);
            return false;
        }
        // Then the values stored for the drawing.
        if (sweep.next >= rows.size() && !storedDone)
        {
            storedDone = stored.Step(sweep);
            return false;
        }
        if (Runner::Verbose())
            fprintf(stderr, "hostile: %zu rows done, %d objects live\n", sweep.next,
                    int(ObjectTable.liveCount));
        sweep.done = sweep.next >= rows.size();
        return sweep.done;
    };
    // A call whose struct converts more than once (its containers hold
    // nothing else) makes things anew only the first time.
    g_HavocWork = [&]
    {
        if (g_CallHavocs++ == 0)
            sweep.Havoc(true);
        else
            sweep.DestroyAll();
    };
    const int64_t reportsBefore = CodeDoor_Reports();
    EXPECT_EQ(RunGame(), 0);

    EXPECT_TRUE(sweep.done);
    EXPECT_GT(sweep.rowsRun, 1500);
    // Every settable property of the engine structs was written, and the
    // setters converted the structs given.
    EXPECT_GT(sweep.propertyRows, 100);
    EXPECT_GT(sweep.propertyConversions, 150);
    EXPECT_EQ(sweep.storedChecks, 1);
    EXPECT_GT(sweep.storedValues, 7);
    // The struct's conversions did run: more often than there are rows.
    EXPECT_GT(g_HavocRuns, sweep.rowsRun);
    for (const std::string& f : sweep.failures)
        ADD_FAILURE() << f;
    if (Runner::Verbose())
    {
        for (const std::string& l : sweep.loose)
            fprintf(stderr, "loose: %s\n", l.c_str());
        for (const std::string& s : sweep.skipped)
            fprintf(stderr, "skipped: %s\n", s.c_str());
    }
    // Every entry through a closed door is among the failures above, by
    // its call; none happened outside the calls either.
    EXPECT_EQ(CodeDoor_Reports() - reportsBefore, sweep.doorReports);
    printf("%d rows, %d calls; %d argument positions converted the struct, %d took it as it is; %d calls "
           "converted the structs their containers held, %d calls had two structs, %d an array by reference; "
           "%d native properties written (%d writes converted the struct); %d stored structs drawn over "
           "(checked %d times); %lld door reports; %zu loose matches, %zu skipped\n",
           sweep.rowsRun, sweep.callsRun, sweep.converted, sweep.takenAsValue, sweep.heldConverted,
           sweep.pairs, sweep.references, sweep.propertyRows, sweep.propertyConversions, sweep.storedValues,
           sweep.storedChecks, static_cast<long long>(sweep.doorReports), sweep.loose.size(),
           sweep.skipped.size());
}

namespace
{

// A hostile struct whose plain value is plain.
RValue Hostile(RValue plain)
{
    RValue out;
    RValue_SetUndefined(&out);
    Sweep::MakeHostile(&out, plain);
    RValue_Free(&plain);
    return out;
}

void DeleteAllBuffers()
{
    for (int i = 0; i < 32; ++i)
        Do("buffer_delete", {Real(i)});
}

} // namespace

// The builtins that held a buffer, a background element, a path, a map's
// entries, a grid or a text of their own while converting a struct
// argument: the struct's code destroys that thing (and makes new ones that
// take its index), and the builtin neither touches what is gone nor
// answers from it.
TEST(HostileArguments, BuiltinsLetGoOfWhatAConversionDestroys)
{
    std::vector<std::pair<std::string, std::string>> seen;
    auto note = [&](const std::string& what, const std::string& outcome)
    { seen.emplace_back(what, outcome); };
    g_StepWork = [&]
    {
        // Writes into a buffer deleted while the value converts, whose index
        // one of eight new buffers takes: refused, nothing written anywhere.
        const struct
        {
            const char* name;
            int type;
            int valueAt;
        } writes[] = {
            {"buffer_write", 1, 2}, {"buffer_poke", 1, 3}, {"buffer_fill", 1, 3}, {"buffer_write", 11, 2}};
        for (const auto& w : writes)
        {
            DeleteAllBuffers();
            const double b0 = DoNumber("buffer_create", {Real(16), Real(1), Real(1)});
            const double b = DoNumber("buffer_create", {Real(16), Real(1), Real(1)});
            Do("buffer_delete", {Real(b0)});
            std::vector<double> made;
            g_HavocWork = [&]
            {
                Do("buffer_delete", {Real(b)});
                for (int i = 0; i < 8; ++i)
                    made.push_back(DoNumber("buffer_create", {Real(16), Real(1), Real(1)}));
            };
            std::vector<RValue> args = {Real(b)};
            if (std::string(w.name) != "buffer_write")
                args.push_back(Real(0));
            args.push_back(Real(w.type));
            args.push_back(Hostile(w.type == 11 ? Text("abc") : Real(65)));
            if (std::string(w.name) == "buffer_fill")
                args.push_back(Real(16));
            const std::string what = std::string(w.name) + (w.type == 11 ? " string" : " u8");
            note(what, Do(w.name, args));
            g_HavocWork = nullptr;
            std::string written;
            for (const double m : made)
                written +=
                    Do("buffer_tell", {Real(m)}) + "/" + Do("buffer_peek", {Real(m), Real(0), Real(1)}) + " ";
            note(what + " new buffers", written);
        }
        DeleteAllBuffers();

        // A background element destroyed while its new scale converts, with
        // sixteen new elements: none of them changes.
        const double layer = DoNumber("layer_create", {Real(5), Text("HostileBackgrounds")});
        const double element = DoNumber("layer_background_create", {Real(layer), Real(0)});
        std::vector<double> elements;
        g_HavocWork = [&]
        {
            Do("layer_background_destroy", {Real(element)});
            for (int i = 0; i < 16; ++i)
                elements.push_back(DoNumber("layer_background_create", {Real(layer), Real(0)}));
        };
        note("layer_background_xscale", Do("layer_background_xscale", {Real(element), Hostile(Real(3))}));
        g_HavocWork = nullptr;
        std::string scales;
        for (const double e : elements)
            scales += Do("layer_background_get_xscale", {Real(e)}) + " ";
        note("layer_background_xscale new elements", scales);
        Do("layer_destroy", {Real(layer)});

        // A path deleted while the place it is drawn at converts.
        const double path = DoNumber("path_add", {});
        Do("path_add_point", {Real(path), Real(0), Real(0), Real(100)});
        Do("path_add_point", {Real(path), Real(32), Real(32), Real(100)});
        g_HavocWork = [&] { Do("path_delete", {Real(path)}); };
        note("draw_path", Do("draw_path", {Real(path), Hostile(Real(4)), Real(0), Real(0)}));

        // A header map destroyed by one of its values' toString.
        const double map = DoNumber("ds_map_create", {});
        Do("ds_map_add", {Real(map), Text("X-Hostile"), Hostile(Text("v"))});
        Do("ds_map_add", {Real(map), Text("X-Plain"), Text("w")});
        g_HavocWork = [&] { Do("ds_map_destroy", {Real(map)}); };
        const std::string request =
            Do("http_request", {Text("http://127.0.0.1:9/"), Text("POST"), Real(map), Text("body")});
        note("http_request", request.rfind("error", 0) == 0 ? request : "made");

        // A grid summed, and multiplied, over a cell whose struct destroys it
        // and makes new grids (the first takes its index).
        for (const char* name : {"ds_grid_get_sum", "ds_grid_multiply_region"})
        {
            const double grid = DoNumber("ds_grid_create", {Real(4), Real(4)});
            Do("ds_grid_clear", {Real(grid), Real(1)});
            Do("ds_grid_set", {Real(grid), Real(2), Real(2), Hostile(Real(5))});
            std::vector<double> grids;
            g_HavocWork = [&]
            {
                Do("ds_grid_destroy", {Real(grid)});
                for (int i = 0; i < 4; ++i)
                    grids.push_back(DoNumber("ds_grid_create", {Real(4), Real(4)}));
            };
            std::vector<RValue> args = {Real(grid), Real(0), Real(0), Real(3), Real(3)};
            if (std::string(name) == "ds_grid_multiply_region")
                args.push_back(Real(2));
            note(name, Do(name, args));
            g_HavocWork = nullptr;
            std::string sums;
            for (const double g : grids)
                sums += Do("ds_grid_get_sum", {Real(g), Real(0), Real(0), Real(3), Real(3)}) + " ";
            note(std::string(name) + " new grids", sums);
            for (const double g : grids)
                Do("ds_grid_destroy", {Real(g)});
        }

        // Texts taken from the scratch before a struct's toString runs code.
        note("string_pos", Do("string_pos", {Real(1), Hostile(Text("a1b"))}));
        note("string_replace_all", Do("string_replace_all", {Real(123), Text("2"), Hostile(Text("a1b"))}));
        note("string_pos plain", Do("string_pos", {Real(1), Text("a1b")}));
        return true;
    };
    EXPECT_EQ(RunGame(), 0);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"buffer_write u8", "error: Illegal Buffer Index 1"},
        {"buffer_write u8 new buffers", "0/0 0/0 0/0 0/0 0/0 0/0 0/0 0/0 "},
        {"buffer_poke u8", "error: Illegal Buffer Index 1"},
        {"buffer_poke u8 new buffers", "0/0 0/0 0/0 0/0 0/0 0/0 0/0 0/0 "},
        {"buffer_fill u8", "error: Illegal Buffer Index 1"},
        {"buffer_fill u8 new buffers", "0/0 0/0 0/0 0/0 0/0 0/0 0/0 0/0 "},
        {"buffer_write string", "error: Illegal Buffer Index 1"},
        {"buffer_write string new buffers", "0/0 0/0 0/0 0/0 0/0 0/0 0/0 0/0 "},
        {"layer_background_xscale", "-1"},
        {"layer_background_xscale new elements", "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 "},
        {"draw_path", "error: Trying to drawn non-existing path."},
        {"http_request", "made"},
        {"ds_grid_get_sum", "20"},
        {"ds_grid_get_sum new grids", "0 0 0 0 "},
        {"ds_grid_multiply_region", "error: Data structure with index does not exist."},
        {"ds_grid_multiply_region new grids", "0 0 0 0 "},
        {"string_pos", "2"},
        {"string_replace_all", "\"1a1b3\""},
        {"string_pos plain", "2"},
    };
    EXPECT_EQ(seen, expected);
}

namespace
{

// A value as the game reads it back, arrays by their elements.
std::string ReadBack(const char* builtin, std::vector<RValue> args)
{
    RValue out;
    RValue_SetUndefined(&out);
    const std::string outcome = Do(builtin, std::move(args), &out);
    const std::string text = outcome.rfind("error", 0) == 0 ? outcome : DescribeDeep(out);
    RValue_Free(&out);
    return text;
}

// A held copy of a value (for the calls, which take their arguments over).
RValue Copy(const RValue& v)
{
    RValue c;
    RValue_SetUndefined(&c);
    RValue_Copy(&c, &v);
    return c;
}

// A new array of the values (taken over).
void MakeArray(RValue* out, std::vector<RValue> values)
{
    Do("array_create", {Real(double(values.size())), Real(0)}, out);
    for (size_t i = 0; i < values.size() && out->arr != nullptr; ++i)
    {
        GCOwnerScope owner(out->arr);
        RValue_Copy(&out->arr->items[i], &values[i]);
        RValue_Free(&values[i]);
    }
}

// Where stage 0 of the texture stages is bound: nothing, the default
// texture, a texture that lives, or one that was freed.
std::string StageBinding()
{
    const GLTexture* bound = Textures_StageBinding(0);
    if (bound == nullptr)
        return "nothing";
    if (bound == Textures_DefaultTexture())
        return "the default texture";
    for (const GLTexture* t = Textures_First(); t != nullptr; t = t->next)
        if (t == bound)
            return "a live texture";
    return "a freed texture";
}

} // namespace

// Setters whose values are read from an array, and states set from an
// array, a map or a list, given a struct whose valueOf empties the array (or
// destroys the map or list and makes others in its place) and collects: each
// uses the values as they were when it read them, or raises its error for
// what is gone; nothing it read past or freed is touched. And builtins that
// look something up by one argument and take another as it is: the other is
// converted first, and what is bound or written is what the lookup finds then.
TEST(HostileArguments, SettersAndStatesUseWhatTheyRead)
{
    std::vector<std::pair<std::string, std::string>> seen;
    auto note = [&](const std::string& what, const std::string& outcome) { seen.emplace_back(what, outcome); };
    int steps = 0;
    double nodeElement = -1.0;
    GCHeldValues<4> held;
    g_StepWork = [&]
    {
        if (steps++ == 0)
        {
            // A sequence element whose instance has evaluation nodes by the
            // next step.
            const double layer = DoNumber("layer_create", {Real(7), Text("SettersNodes")});
            nodeElement = DoNumber("layer_sequence_create", {Real(layer), Real(0), Real(0), Real(0)});
            return false;
        }
        // An array property written with an array whose first element
        // empties it, read back.
        RValue* array = held.Add();
        auto emptying = [&](std::vector<RValue> values)
        {
            RValue_Free(array);
            RValue_SetUndefined(array);
            MakeArray(array, std::move(values));
            g_HavocWork = [&] { Do("array_resize", {Copy(*array), Real(0)}); };
        };
        auto writeProperty = [&](const char* what, const RValue& owner, const char* name)
        {
            note(what, Do("variable_struct_set", {Copy(owner), Text(name), Copy(*array)}));
            g_HavocWork = nullptr;
            note(std::string(what) + " reads", ReadBack("variable_struct_get", {Copy(owner), Text(name)}));
        };
        RValue* owner = held.Add();
        Do("sprite_nineslice_create", {}, owner);
        emptying({Hostile(Real(1)), Real(2), Real(3), Real(4), Real(0)});
        writeProperty("nineslice tilemode", *owner, "tilemode");
        Do("sequence_keyframedata_new", {Real(4)}, owner);
        emptying({Hostile(Real(1)), Real(1), Real(0), Real(0)});
        writeProperty("colour key colour", *owner, "colour");
        RValue_Free(owner);
        RValue_SetUndefined(owner);
        EvaluationNodeOf(nodeElement, owner);
        std::vector<RValue> matrix;
        for (int i = 0; i < 16; ++i)
            matrix.push_back(i == 0 ? Hostile(Real(2)) : Real(i % 5 == 0 ? 1 : 0));
        emptying(std::move(matrix));
        writeProperty("node matrix", *owner, "matrix");
        emptying({Hostile(Real(0.5)), Real(1), Real(0.25), Real(0)});
        writeProperty("node colormultiply", *owner, "colormultiply");
        emptying({Hostile(Real(0.5)), Real(0), Real(0.75), Real(1)});
        writeProperty("node coloradd", *owner, "coloradd");

        // GPU states set from one array whose first element empties it and
        // collects; the others fresh digit texts that only it holds.
        auto digits = [](int n)
        {
            RValue out;
            RValue_SetUndefined(&out);
            Do("string", {Real(n)}, &out);
            return out;
        };
        Do("gpu_set_fog", {Real(1), Real(0), Real(0), Real(0)});
        emptying({Hostile(Real(1)), Real(255), Real(10), Real(100)});
        note("gpu_set_fog", Do("gpu_set_fog", {Copy(*array)}));
        note("gpu_set_fog reads", ReadBack("gpu_get_fog", {}));
        Do("gpu_set_fog", {Real(1), Real(0), Real(0), Real(0)});
        emptying({Hostile(Real(1)), digits(255), digits(10), digits(100)});
        note("gpu_set_fog digits", Do("gpu_set_fog", {Copy(*array)}));
        note("gpu_set_fog digits reads", ReadBack("gpu_get_fog", {}));
        emptying({Hostile(Real(5)), digits(6), digits(2), digits(2)});
        note("gpu_set_blendmode_ext_sepalpha", Do("gpu_set_blendmode_ext_sepalpha", {Copy(*array)}));
        note("gpu_set_blendmode_ext_sepalpha reads",
             ReadBack("gpu_get_blendmode_ext_sepalpha", {}));
        emptying({Hostile(Real(1)), digits(4)});
        note("gpu_set_blendmode_ext", Do("gpu_set_blendmode_ext", {Copy(*array)}));
        note("gpu_set_blendmode_ext reads", ReadBack("gpu_get_blendmode_ext", {}));
        emptying({Hostile(Real(1)), digits(0), digits(1), digits(0)});
        note("gpu_set_colourwriteenable", Do("gpu_set_colourwriteenable", {Copy(*array)}));
        note("gpu_set_colourwriteenable reads", ReadBack("gpu_get_colourwriteenable", {}));
        Do("gpu_set_colourwriteenable", {Real(1), Real(1), Real(1), Real(1)});
        Do("gpu_set_blendmode", {Real(0)});

        // A state map one of whose values destroys it and makes others with
        // fog values of their own (the first takes its index).
        Do("gpu_set_fog", {Real(1), Real(0), Real(0), Real(0)});
        const double map = DoNumber("ds_map_create", {});
        Do("ds_map_add", {Real(map), Text("fogcolor"), Real(255)});
        Do("ds_map_add", {Real(map), Text("fogenable"), Hostile(Real(1))});
        Do("ds_map_add", {Real(map), Text("fogstart"), Real(10)});
        Do("ds_map_add", {Real(map), Text("fogend"), Real(100)});
        std::vector<double> others;
        g_HavocWork = [&]
        {
            Do("ds_map_destroy", {Real(map)});
            for (int i = 0; i < 4; ++i)
            {
                const double other = DoNumber("ds_map_create", {});
                Do("ds_map_add", {Real(other), Text("fogstart"), Real(50)});
                Do("ds_map_add", {Real(other), Text("fogend"), Real(60)});
                Do("ds_map_add", {Real(other), Text("fogcolor"), Real(65280)});
                others.push_back(other);
            }
        };
        note("gpu_set_state", Do("gpu_set_state", {Real(map)}));
        g_HavocWork = nullptr;
        note("gpu_set_state reads", ReadBack("gpu_get_fog", {}));
        for (const double other : others)
            Do("ds_map_destroy", {Real(other)});
        note("gpu_set_state of a map that is gone", Do("gpu_set_state", {Real(map)}));

        // Physics particles deleted inside a list's polygon, one of whose
        // points destroys the list and makes another in its place, round
        // every particle.
        for (int i = 0; i < 20; ++i)
            Do("physics_particle_create",
               {Real(0), Real(100 + 2 * i), Real(120), Real(0), Real(0), Real(16777215), Real(1), Real(0)});
        const double list = DoNumber("ds_list_create", {});
        Do("ds_list_add", {Real(list), Hostile(Real(0))});
        for (const double v : {0.0, 10.0, 0.0, 10.0, 10.0, 0.0, 10.0})
            Do("ds_list_add", {Real(list), Real(v)});
        double other = -1.0;
        g_HavocWork = [&]
        {
            Do("ds_list_destroy", {Real(list)});
            other = DoNumber("ds_list_create", {});
            for (const double v : {90.0, 90.0, 160.0, 90.0, 160.0, 160.0, 90.0, 160.0})
                Do("ds_list_add", {Real(other), Real(v)});
        };
        note("physics_particle_delete_region_poly",
             Do("physics_particle_delete_region_poly", {Real(list)}));
        g_HavocWork = nullptr;
        note("physics_particle_delete_region_poly other list", other == list ? "the list's index" : "another index");
        note("physics_particle_delete_region_poly particles", Do("physics_particle_count", {}));
        Do("ds_list_destroy", {Real(other)});

        // A texture stage given a texture, and a stage whose valueOf deletes
        // the sprite the texture is of, or resizes the surface it is of: the
        // texture value then names nothing, and the stage gets the default.
        const double surface = DoNumber("surface_create", {Real(16), Real(16)});
        const double sprite = DoNumber("sprite_create_from_surface", {Real(surface), Real(0), Real(0), Real(8),
                                                                      Real(8), Real(0), Real(0), Real(0), Real(0)});
        RValue* texture = held.Add();
        Do("sprite_get_texture", {Real(sprite), Real(0)}, texture);
        g_HavocWork = [&] { Do("sprite_delete", {Real(sprite)}); };
        note("texture_set_stage sprite", Do("texture_set_stage", {Hostile(Real(0)), Copy(*texture)}));
        note("texture_set_stage sprite binds", StageBinding());
        Do("surface_get_texture", {Real(surface)}, texture);
        g_HavocWork = [&] { Do("surface_resize", {Real(surface), Real(32), Real(32)}); };
        note("texture_set_stage surface", Do("texture_set_stage", {Hostile(Real(0)), Copy(*texture)}));
        g_HavocWork = nullptr;
        note("texture_set_stage surface binds", StageBinding());
        Do("surface_free", {Real(surface)});

        // A nested container's index given as a struct whose valueOf
        // destroys the map it goes into (and makes another in its place, or
        // none): the map the index names once it converted is the one
        // written.
        for (const bool remade : {false, true})
        {
            for (const char* name : {"ds_map_replace_list", "ds_map_replace_map"})
            {
                const bool lists = std::string(name) == "ds_map_replace_list";
                const double nested = lists ? DoNumber("ds_list_create", {}) : DoNumber("ds_map_create", {});
                const double into = DoNumber("ds_map_create", {});
                double made = -1.0;
                g_HavocWork = [&]
                {
                    Do("ds_map_destroy", {Real(into)});
                    if (remade)
                        made = DoNumber("ds_map_create", {});
                };
                const std::string what = std::string(name) + (remade ? " remade" : " gone");
                note(what, Do(name, {Real(into), Text("k"), Hostile(Real(nested))}));
                g_HavocWork = nullptr;
                if (remade)
                {
                    const std::string holds = ReadBack("ds_map_find_value", {Real(made), Text("k")});
                    note(what + " holds", made != into                ? "another index"
                                          : holds == Describe(Real(nested)) ? "the container given"
                                                                            : holds);
                }
                Do("ds_map_destroy", {Real(made)});
                Do(lists ? "ds_list_destroy" : "ds_map_destroy", {Real(nested)});
            }
        }

        // An element stored at an index whose valueOf empties the array: the
        // index is read first, and the store goes into the array as it is
        // then (which grows to take it, its new element 0 a 0).
        for (const char* name : {"array_set", "array_set_pre"})
        {
            emptying({Real(3), Real(7)});
            note(name, Do(name, {Copy(*array), Hostile(Real(1)), Real(5)}));
            g_HavocWork = nullptr;
            note(std::string(name) + " stores", DescribeDeep(*array));
        }
        return true;
    };
    const int64_t reportsBefore = CodeDoor_Reports();
    EXPECT_EQ(RunGame(), 0);
    EXPECT_EQ(CodeDoor_Reports(), reportsBefore);

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"nineslice tilemode", "undefined"},
        {"nineslice tilemode reads", "[1, 2, 3, 4, 0]"},
        {"colour key colour", "undefined"},
        {"colour key colour reads", "[1, 1, 0, 0]"},
        {"node matrix", "undefined"},
        {"node matrix reads", "[2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]"},
        {"node colormultiply", "undefined"},
        {"node colormultiply reads", "[0.5, 1, 0.25, 0]"},
        {"node coloradd", "undefined"},
        {"node coloradd reads", "[0.5, 0, 0.75, 1]"},
        {"gpu_set_fog", "-1"},
        {"gpu_set_fog reads", "[1, 4278190335, 10, 100]"},
        {"gpu_set_fog digits", "-1"},
        {"gpu_set_fog digits reads", "[1, 4278190335, 10, 100]"},
        {"gpu_set_blendmode_ext_sepalpha", "-1"},
        {"gpu_set_blendmode_ext_sepalpha reads", "[5, 6, 2, 2]"},
        {"gpu_set_blendmode_ext", "-1"},
        {"gpu_set_blendmode_ext reads", "[1, 4]"},
        {"gpu_set_colourwriteenable", "-1"},
        {"gpu_set_colourwriteenable reads", "[1, 0, 1, 0]"},
        {"gpu_set_state", "-1"},
        // (The map's values as they are: a state map sets no derived state.)
        {"gpu_set_state reads", "[1, 255, 10, 100]"},
        {"gpu_set_state of a map that is gone", "error: gpu_set_state() - ds_map index is invalid"},
        {"physics_particle_delete_region_poly", "error: Data structure with index does not exist."},
        {"physics_particle_delete_region_poly other list", "the list's index"},
        {"physics_particle_delete_region_poly particles", "20"},
        {"texture_set_stage sprite", "undefined"},
        {"texture_set_stage sprite binds", "the default texture"},
        {"texture_set_stage surface", "undefined"},
        {"texture_set_stage surface binds", "the default texture"},
        {"ds_map_replace_list gone", "error: Data structure with index does not exist."},
        {"ds_map_replace_map gone", "error: Data structure with index does not exist."},
        {"ds_map_replace_list remade", "1"},
        {"ds_map_replace_list remade holds", "the container given"},
        {"ds_map_replace_map remade", "1"},
        {"ds_map_replace_map remade holds", "the container given"},
        {"array_set", "undefined"},
        {"array_set stores", "[0, 5]"},
        {"array_set_pre", "5"},
        {"array_set_pre stores", "[0, 5]"},
    };
    EXPECT_EQ(seen, expected);
}

// random draws its number before it reads its bound: a bound whose valueOf
// draws as well (random(1), then 10) takes the second draw, and the result
// is the first draw times 10.
TEST(HostileArguments, RandomDrawsBeforeItReadsItsBound)
{
    std::string drawn;
    std::string text;
    g_StepWork = [&]
    {
        g_HavocWork = [] { Do("random", {Real(1)}); };
        Do("random_set_seed", {Real(7)});
        RValue value;
        RValue_SetUndefined(&value);
        Do("random", {Hostile(Real(10))}, &value);
        g_HavocWork = nullptr;
        drawn = Describe(value);
        text = ReadBack("string", {Copy(value)});
        RValue_Free(&value);
        return true;
    };
    EXPECT_EQ(RunGame(), 0);
    Random_SetSeed(7);
    const double first = Random_Real(1.0);
    EXPECT_EQ(drawn, Describe(Real(first * 10.0)));
    EXPECT_EQ(text, "\"9.33\"");
}

// An argument that a builtin reads only on some paths (a place a path is
// drawn at, a room's new width, the counts of a number's format, the
// rectangle of a sprite the builtin may refuse, the value of a setter whose
// camera, buffer, layer, element, sequence or curve is missing) runs its
// struct's valueOf or toString where the builtin reads it, through the
// builtin's own door, and not at all where it does not: each case counts the
// struct's runs.
TEST(HostileArguments, AnArgumentRunsItsCodeOnlyWhereTheBuiltinReadsIt)
{
    struct Case
    {
        const char* what;
        const char* builtin;
        // One word per position: s the struct (its plain value 1), path a
        // path of two points, room a room made for the case, arr [1, 2], a
        // number, or a text in quotes.
        const char* args;
        int runs;
    };
    const Case cases[] = {
        {"random reads its bound", "random", "s", 1},
        {"string_format reads the counts of a number", "string_format", "1.5 s s", 2},
        {"string_format returns a string as it is", "string_format", "'abc' s s", 0},
        {"draw_path reads the place it draws at", "draw_path", "path s s 0", 2},
        {"draw_path in absolute mode", "draw_path", "path s s 1", 0},
        {"draw_path of no path", "draw_path", "99 s s 0", 0},
        {"room_set_width of a room", "room_set_width", "room s", 1},
        {"room_set_width of no room", "room_set_width", "99 s", 0},
        {"room_set_height of no room", "room_set_height", "99 s", 0},
        {"room_set_caption of no room", "room_set_caption", "99 s", 0},
        {"room_set_background_colour of no room", "room_set_background_colour", "99 s 1", 0},
        {"room_set_viewport of a view", "room_set_viewport", "room 0 1 s s s s", 4},
        {"room_set_viewport of no view", "room_set_viewport", "room 8 1 s s s s", 0},
        {"room_set_camera of no view", "room_set_camera", "room 8 s", 0},
        {"draw_sprite_part of a sprite", "draw_sprite_part", "0 0 s s s s s s", 6},
        {"draw_sprite_part of no sprite", "draw_sprite_part", "99 0 s s s s s s", 0},
        {"draw_sprite_part_ext of no sprite", "draw_sprite_part_ext", "99 0 s s s s s s s s s s", 0},
        {"draw_sprite_general of no sprite", "draw_sprite_general", "99 0 s s s s s s s s s s s s s s", 0},
        {"draw_sprite_pos of a sprite", "draw_sprite_pos", "0 s s s s s s s s s s", 10},
        {"draw_sprite_pos of no sprite", "draw_sprite_pos", "99 s s s s s s s s s s", 0},
        {"array_length_2d of an array", "array_length_2d", "arr s", 1},
        {"array_length_2d of no array", "array_length_2d", "5 s", 0},
        {"array_resize of no array", "array_resize", "5 s", 0},
        {"array_delete from a negative index", "array_delete", "arr -1 s", 0},
        {"network_set_config of an unknown option", "network_set_config", "99 s", 0},
        {"texture_set_stage reads its stage", "texture_set_stage", "s -1", 1},
        // A thing named by the first argument that is missing: nothing
        // after it is read.
        {"camera_set_view_pos of no camera", "camera_set_view_pos", "99 s s", 0},
        {"camera_set_view_pos of a camera", "camera_set_view_pos", "cam s s", 2},
        {"buffer_write to no buffer", "buffer_write", "99 1 s", 0},
        {"buffer_seek in no buffer", "buffer_seek", "99 s s", 0},
        {"vertex_position into no buffer", "vertex_position", "99 s s", 0},
        {"layer_x of no layer", "layer_x", "99 s", 0},
        {"layer_x of a layer", "layer_x", "layer s", 1},
        {"layer_sprite_x of no element", "layer_sprite_x", "99 s", 0},
        {"layer_tile_create on no layer", "layer_tile_create", "99 s s s s s s s", 0},
        {"tilemap_x of no tilemap", "tilemap_x", "99 s", 0},
        {"sequence_length of no sequence", "sequence_length", "99 s", 0},
        {"sequence_instance_override_object of no instance", "sequence_instance_override_object", "5 s s", 0},
        {"animcurve_get_channel of no curve", "animcurve_get_channel", "99 s", 0},
        {"animcurve_channel_evaluate of no channel", "animcurve_channel_evaluate", "5 s", 0},
        {"fx_get_parameter of no effect", "fx_get_parameter", "5 s", 0},
    };
    std::vector<std::string> counted;
    g_StepWork = [&]
    {
        const double path = DoNumber("path_add", {});
        Do("path_add_point", {Real(path), Real(0), Real(0), Real(100)});
        Do("path_add_point", {Real(path), Real(32), Real(32), Real(100)});
        const double camera = DoNumber("camera_create", {});
        const double layer = DoNumber("layer_create", {Real(5), Text("ReadWhereRead")});
        for (const Case& c : cases)
        {
            std::vector<RValue> args;
            std::istringstream words(c.args);
            for (std::string w; words >> w;)
            {
                if (w == "s")
                    args.push_back(Hostile(Real(1)));
                else if (w == "path")
                    args.push_back(Real(path));
                else if (w == "room")
                    args.push_back(Real(DoNumber("room_add", {})));
                else if (w == "cam")
                    args.push_back(Real(camera));
                else if (w == "layer")
                    args.push_back(Real(layer));
                else if (w == "arr")
                {
                    args.emplace_back();
                    RValue_SetUndefined(&args.back());
                    MakeArray(&args.back(), {Real(1), Real(2)});
                }
                else if (w.front() == '\'')
                    args.push_back(Text(w.substr(1, w.size() - 2)));
                else
                    args.push_back(Real(std::stod(w)));
            }
            const int before = g_HavocRuns;
            const int64_t reports = CodeDoor_Reports();
            Do(c.builtin, std::move(args));
            counted.push_back(std::string(c.what) + ": " + std::to_string(g_HavocRuns - before) + " runs, " +
                              std::to_string(CodeDoor_Reports() - reports) + " door reports");
        }
        Do("path_delete", {Real(path)});
        Do("camera_destroy", {Real(camera)});
        Do("layer_destroy", {Real(layer)});
        return true;
    };
    EXPECT_EQ(RunGame(), 0);
    ASSERT_EQ(counted.size(), std::size(cases));
    for (size_t i = 0; i < counted.size(); ++i)
        EXPECT_EQ(counted[i], std::string(cases[i].what) + ": " + std::to_string(cases[i].runs) +
                                  " runs, 0 door reports");
}
