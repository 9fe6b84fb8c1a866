# The runner's layers: one static library per subsystem, in the order of
# building. A layer links, and may include the headers of, only the layers
# before it; where an earlier layer needs a later one it calls through a
# service struct that the later layer installs at start-up (the app does the
# installing). Two checks make a wrong-way dependency fail the build:
#  - the include check (cmake/LayerCheck.cmake) runs before any layer is
#    compiled and fails on an #include of a later layer's header;
#  - each layer is also linked whole into an empty program together with only
#    the layers before it (tvx_layercheck_<layer>), so a call or a global of a
#    later layer is an undefined reference.
# Include paths alone cannot do it: every header is found from src/.

# Layer order. Layers without sources yet are skipped.
set(TVX_LAYERS
    foundation interpreter host world graphics assets layers sequences
    input audio data physics network debugger steam)

# Directories of src/ and the layer their files belong to. A directory
# includes its subdirectories unless a longer entry names them.
set(TVX_LAYER_DIRS
    "Platform                  foundation"
    "Files/Base                foundation"
    "Files/Support             foundation"
    "Files/Code                foundation"
    "Files/Script              interpreter"
    "Files/Runner              host"
    "Files/Option              host"
    "Files/Language            host"
    "Files/Extension           host"
    "Files/Support/Linux       host"
    "Files/IO/Linux            host"
    "Linux                     host"
    "Files/Object              world"
    "Files/Room                world"
    "Files/Run                 world"
    "Files/TimeLine            sequences"
    "Files/Path                world"
    "Files/Motion              world"
    "Files/Graphics            graphics"
    "Files/Graphics_API        graphics"
    "Files/Platform            graphics"
    "Files/Sprite              assets"
    "Files/Background          assets"
    "Files/Font                assets"
    "Files/Animation           assets"
    "Files/Tags                assets"
    "Files/Shader              layers"
    "Files/Particle            layers"
    "Files/IO                  input"
    "Files/Sound               audio"
    "Files/Buffer              data"
    "Files/Physics             physics"
    "Files/Networking          network"
    "Files/Debug               debugger"
    "Files/Steam               steam")

# Directories shared by two or more subsystems: a file whose name starts with
# the prefix goes to that layer; the first matching prefix wins, and a file
# that matches none keeps its directory's layer (Files/Function has none and
# so needs a matching prefix).
set(TVX_LAYER_PREFIXES
    # values, objects and the collector stay in the foundation; code blocks,
    # the VM, errors, variables and builtin variables are the interpreter's
    "Files/Code        Code_VM             interpreter"
    "Files/Code        Code_Variable       interpreter"
    "Files/Code        Variable_           interpreter"
    "Files/Code        Code_Error          interpreter"
    "Files/Code        Code_Exception      interpreter"
    "Files/Code        Code_Main           interpreter"
    "Files/Code        Code_Instruction    interpreter"
    "Files/Code        Code_DebugInfo      interpreter"
    "Files/Code        Code_InstanceLookup interpreter"
    "Files/Code        Code_EventContext   interpreter"
    "Files/Code        Code_JSBuiltins     interpreter"
    # data-structure containers
    "Files/Support     Support_Ds          data"
    "Files/Support     Support_CSV         data"
    "Files/Support     Support_FileSlots   data"
    "Files/Support     Support_HighScore   data"
    "Files/Support     Support_Zip         data"
    # the dialogs' asynchronous requests sit beside the debugger's code
    "Files/Debug       InputQuery          host"
    # layers keep their code beside the rooms
    "Files/Room        Room_Layers         layers"
    # timelines beside sequences and animation curves
    "Files/TimeLine    TimeLine_           world"
    # builtin families, beside the subsystem that each serves
    "Files/Function    Function_RegisterAll app"
    "Files/Function    Function_Math       interpreter"
    "Files/Function    Function_String     interpreter"
    "Files/Function    Function_Array      interpreter"
    "Files/Function    Function_Script     interpreter"
    "Files/Function    Function_Misc       interpreter"
    "Files/Function    Function_Variable   interpreter"
    "Files/Function    Function_Host       host"
    "Files/Function    Function_Dialog     host"
    "Files/Function    Function_Platform   host"
    "Files/Function    Function_OS         host"
    "Files/Function    Function_External   host"
    "Files/Function    Function_Extension  host"
    "Files/Function    Function_Window     host"
    "Files/Function    Function_Game       world"
    "Files/Function    Function_Alarm      world"
    "Files/Function    Function_Resource   world"
    "Files/Function    Function_Instance   world"
    "Files/Function    Function_Object     world"
    "Files/Function    Function_Room       world"
    "Files/Function    Function_Event      world"
    "Files/Function    Function_TimeLine   world"
    "Files/Function    Function_Collision  world"
    "Files/Function    Function_Motion     world"
    "Files/Function    Function_Path       world"
    "Files/Function    Function_MP         world"
    "Files/Function    Function_Distance   world"
    "Files/Function    Function_Move       world"
    "Files/Function    Function_Place      world"
    "Files/Function    Function_Position   world"
    "Files/Function    Function_QueryList  world"
    "Files/Function    Function_Target     world"
    "Files/Function    Function_Graphics   graphics"
    "Files/Function    Function_Draw       graphics"
    "Files/Function    Function_Surface    graphics"
    "Files/Function    Function_Camera     graphics"
    "Files/Function    Function_Matrix     graphics"
    "Files/Function    Function_Vertex     graphics"
    "Files/Function    Function_GPU        graphics"
    "Files/Function    Function_Texture    graphics"
    "Files/Function    Function_Display    graphics"
    "Files/Function    Function_Sprite     assets"
    "Files/Function    Function_Background assets"
    "Files/Function    Function_Font       assets"
    "Files/Function    Function_Asset      assets"
    "Files/Function    Function_Tag        assets"
    "Files/Function    Function_Skeleton   assets"
    "Files/Function    Function_Layer      layers"
    "Files/Function    Function_Tilemap    layers"
    "Files/Function    Function_Shader     layers"
    "Files/Function    Function_Particle   layers"
    "Files/Function    Function_Effect     layers"
    "Files/Function    Function_Sequence   sequences"
    "Files/Function    Function_AnimCurve  sequences"
    "Files/Function    Function_IO         input"
    "Files/Function    Function_Input      input"
    "Files/Function    Function_Keyboard   input"
    "Files/Function    Function_Mouse      input"
    "Files/Function    Function_Gamepad    input"
    "Files/Function    Function_Gesture    input"
    "Files/Function    Function_VirtualKey input"
    "Files/Function    Function_Sound      audio"
    "Files/Function    Function_Audio      audio"
    "Files/Function    Function_DS         data"
    "Files/Function    Function_Data       data"
    "Files/Function    Function_Buffer     data"
    "Files/Function    Function_File       data"
    "Files/Function    Function_Ini        data"
    "Files/Function    Function_Json       data"
    "Files/Function    Function_Zip        data"
    "Files/Function    Function_HighScore  data"
    "Files/Function    Function_Physics    physics"
    "Files/Function    Function_Network    network"
    "Files/Function    Function_Http       network"
    "Files/Function    Function_Debug      debugger"
    "Files/Function    Function_Steam      steam")

# The top of the program: the process entry, the start sequence and frame
# loop wiring, the builtin registration order and the installing of every
# service struct.
set(TVX_APP_FILES Talvexion.cpp Talvexion.h App_Services.cpp App_Services.h)

# Sets <out> to the layer of one source file (path relative to src/), or to
# "app"; a file no entry covers stops the configuration.
function(tvx_layer_of rel out)
    get_filename_component(name "${rel}" NAME)
    get_filename_component(dir "${rel}" DIRECTORY)
    if(name IN_LIST TVX_APP_FILES AND dir STREQUAL "")
        set(${out} app PARENT_SCOPE)
        return()
    endif()
    foreach(entry IN LISTS TVX_LAYER_PREFIXES)
        string(REGEX REPLACE " +" ";" fields "${entry}")
        list(GET fields 0 pdir)
        list(GET fields 1 prefix)
        list(GET fields 2 player)
        if(dir STREQUAL pdir)
            string(FIND "${name}" "${prefix}" at)
            if(at EQUAL 0)
                set(${out} ${player} PARENT_SCOPE)
                return()
            endif()
        endif()
    endforeach()
    set(best "")
    set(bestlen -1)
    foreach(entry IN LISTS TVX_LAYER_DIRS)
        string(REGEX REPLACE " +" ";" fields "${entry}")
        list(GET fields 0 ldir)
        list(GET fields 1 llayer)
        string(LENGTH "${ldir}" len)
        if((dir STREQUAL ldir OR dir MATCHES "^${ldir}/") AND len GREATER bestlen)
            set(best ${llayer})
            set(bestlen ${len})
        endif()
    endforeach()
    if(best STREQUAL "")
        message(FATAL_ERROR "src/${rel}: no layer; add its directory or file-name prefix to cmake/Layers.cmake")
    endif()
    set(${out} ${best} PARENT_SCOPE)
endfunction()
