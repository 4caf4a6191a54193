---@meta
-- Generated from the bindings' own registry by `kestrel-pack api`; do not edit by hand.
-- After adding or changing a binding, regenerate docs/scripting.md and docs/scripting.lua
-- with `scripts/api` and commit both (the test ScriptReference.CommittedFilesAreCurrent
-- fails until then).
-- 
-- Types: `T?` may be nil or left out; `fun(a: T): R` is a callback, with what the shell
-- calls it with and what it returns; `T[]` is a sequence; `{x: number, y: number}` a table
-- of that shape. `any` is left only where a member takes a value of any kind: the payload of
-- `EventManager:Send`, the owner a handler is registered with (handed back to it), and the
-- arguments and results of `LuaManager:CallFunction` and `Util.CallMethod`.
-- 
-- Beside the classes, every VM opens these C modules for `require`: `pb`, with `pb.slice`,
-- `pb.buffer`, `pb.conv` and `pb.io` (protocol buffers; their reference is docs/pb.md),
-- `cjson` and `cjson.safe`, `lpeg` and `bit` (all of them in `package.preload` too). C modules
-- of a hall or game load from `package.cpath` (docs/hall-and-games.md, "C modules").

-- The application this VM runs: 0 the hall, 1 a game; set before any script runs.
---@type integer
CurAppType = nil
-- Inside a coroutine: resumes after this many seconds of game time.
---@param seconds number
function WaitForSeconds(seconds) end
-- Inside a coroutine: resumes at the next fixed-rate step.
function WaitForFixedUpdate() end
-- Inside a coroutine: resumes at the end of this frame.
function WaitForEndOfFrame() end
-- Inside a coroutine: resumes in the next frame.
function Yield() end
-- Stops a coroutine waiting in one of the waits above.
---@param co thread
function StopCoroutine(co) end

Kestrel = Kestrel or {}
SplinePath = SplinePath or {}
T3rd = T3rd or {}

---@class Animation: Behaviour
---@field clip AnimationClip
---@field isPlaying boolean # read-only
local Animation = {}
function Animation:Play() end
function Animation:Stop() end
Animation = Animation

---@class AnimationClip: Object
---@field empty boolean # read-only
---@field eventCount number # read-only
---@field frameRate number
---@field isLooping boolean
---@field length number
local AnimationClip = {}
---@overload fun(p1: string, p2: number, p3: number): AnimationClip
---@param p1 string
---@param p2 number
---@return AnimationClip
function AnimationClip.New(p1, p2) end
---@param p1 SceneObject
---@param p2 number
function AnimationClip:SampleAnimation(p1, p2) end
---@param p1 string
---@param p2 string
---@param p3 string
---@param p4 AnimationCurve
---@return boolean
function AnimationClip:SetCurve(p1, p2, p3, p4) end
---@param p1 string
---@param p2 string
---@param p3 number[]
---@param p4 Sprite[]
---@return boolean
function AnimationClip:SetSpriteCurve(p1, p2, p3, p4) end
AnimationClip = AnimationClip

---@class AnimationCurve
---@field length number # read-only
local AnimationCurve = {}
---@overload fun(p1: number, p2: number, p3: number, p4: number): number
---@param p1 number
---@param p2 number
---@return number
function AnimationCurve:AddKey(p1, p2) end
---@param p1 number
---@return number
function AnimationCurve:Evaluate(p1) end
---@param p1 number
---@param p2 number
---@param p3 number
---@param p4 number
---@return AnimationCurve
function AnimationCurve.Linear(p1, p2, p3, p4) end
---@return AnimationCurve
function AnimationCurve.New() end
AnimationCurve = AnimationCurve

---@class Animator: Behaviour
---@field runtimeAnimatorController RuntimeAnimatorController
---@field speed number
local Animator = {}
---@param p1 string
---@return boolean
function Animator:Play(p1) end
Animator = Animator

---@class AnimatorController: RuntimeAnimatorController
local AnimatorController = {}
---@param p1 string
---@param p2 AnimationClip
function AnimatorController:AddState(p1, p2) end
---@param p1 string
---@return AnimatorController
function AnimatorController.New(p1) end
AnimatorController = AnimatorController

---@class Application
---@field dataPath string # read-only
---@field isMobilePlatform boolean # read-only
---@field persistentDataPath string # read-only
---@field platform string # read-only
---@field targetFrameRate number
local Application = {}
function Application.Quit() end
Application = Application

---@class Asset: Object
---@field typeName string # read-only
local Asset = {}
Asset = Asset

---@class AudioClip: Object
---@field channels number # read-only
---@field frequency number # read-only
---@field length number # read-only
---@field samples number # read-only
local AudioClip = {}
---@param p1 string
---@param p2 string
---@return AudioClip
function AudioClip.FromBytes(p1, p2) end
---@param p1 string
---@return AudioClip
function AudioClip.Load(p1) end
AudioClip = AudioClip

---@class AudioSource: Behaviour
---@field clip AudioClip
---@field isPlaying boolean # read-only
---@field loop boolean
---@field mute boolean
---@field playOnAwake boolean
---@field time number
---@field timeSamples number
---@field volume number
local AudioSource = {}
---@param p1 number
---@param p2 number
---@param p3 number
---@return number[]?
function AudioSource:GetSpectrumData(p1, p2, p3) end
function AudioSource:Pause() end
function AudioSource:Play() end
function AudioSource:Stop() end
function AudioSource:UnPause() end
AudioSource = AudioSource

---@class Behaviour: Component
---@field enabled boolean
local Behaviour = {}
Behaviour = Behaviour

---@class Button: Selectable
local Button = {}
---@param listener fun()
---@return integer
function Button:AddClickListener(listener) end
---@return boolean
function Button:Click() end
function Button:RemoveAllClickListeners() end
---@param p1 number
---@return boolean
function Button:RemoveClickListener(p1) end
Button = Button

---@class Component: Object
---@field gameObject SceneObject # read-only
---@field isActiveAndEnabled boolean # read-only
---@field name string # read-only
---@field transform SceneObject # read-only
local Component = {}
---@param p1 string
---@return Component
function Component:GetComponent(p1) end
Component = Component

---@class Dropdown: Selectable
---@field captionText string # read-only
---@field options string[]
---@field value number
local Dropdown = {}
---@param p1 string[]
function Dropdown:AddOptions(p1) end
function Dropdown:ClearOptions() end
---@param p1 number
function Dropdown:SetValueWithoutNotify(p1) end
Dropdown = Dropdown

---@class EventSystem
---@field currentSelectedGameObject SceneObject # read-only
---@field pointerPosition {x: number, y: number} # read-only
local EventSystem = {}
---@param p1 number
---@param p2 number
function EventSystem.Click(p1, p2) end
---@param p1 number
---@param p2 number
---@return SceneObject
function EventSystem.ObjectAt(p1, p2) end
---@param p1 number
---@param p2 number
function EventSystem.PointerDown(p1, p2) end
---@param p1 number
---@param p2 number
function EventSystem.PointerMove(p1, p2) end
---@param p1 number
---@param p2 number
function EventSystem.PointerUp(p1, p2) end
---@param p1 SceneObject
function EventSystem.SetSelectedGameObject(p1) end
EventSystem = EventSystem

---@class Graphic: Behaviour
---@field color {r: number, g: number, b: number, a: number}
---@field raycastTarget boolean
local Graphic = {}
Graphic = Graphic

---@class Image: Graphic
---@field fillAmount number
---@field spriteName string # read-only
local Image = {}
Image = Image

---@class InputField: Selectable
---@field characterLimit number
---@field isFocused boolean # read-only
---@field readOnly boolean
---@field text string
local InputField = {}
function InputField:ActivateInputField() end
function InputField:DeactivateInputField() end
InputField = InputField

---@class Object
---@field name string
local Object = {}
---@return number
function Object:GetInstanceID() end
Object = Object

---@class PointerEventData
---@field clickCount number # read-only
---@field delta {x: number, y: number} # read-only
---@field dragging boolean # read-only
---@field pointerCurrentRaycastObject SceneObject # read-only
---@field pointerDrag SceneObject # read-only
---@field pointerEnter SceneObject # read-only
---@field pointerId number # read-only
---@field pointerPress SceneObject # read-only
---@field position {x: number, y: number} # read-only
---@field pressPosition {x: number, y: number} # read-only
---@field scrollDelta {x: number, y: number} # read-only
local PointerEventData = {}
PointerEventData = PointerEventData

---@class Prefab: Asset
local Prefab = {}
---@param p1 SceneObject
---@return SceneObject
function Prefab:Instantiate(p1) end
Prefab = Prefab

---@class Prefs
local Prefs = {}
function Prefs.DeleteAll() end
---@param p1 string
function Prefs.DeleteKey(p1) end
---@param p1 string
---@param p2 number
---@return number
function Prefs.GetFloat(p1, p2) end
---@param p1 string
---@param p2 number
---@return number
function Prefs.GetInt(p1, p2) end
---@param p1 string
---@param p2 string
---@return string
function Prefs.GetString(p1, p2) end
---@param p1 string
---@return boolean
function Prefs.HasKey(p1) end
function Prefs.Save() end
---@param p1 string
---@param p2 number
function Prefs.SetFloat(p1, p2) end
---@param p1 string
---@param p2 number
function Prefs.SetInt(p1, p2) end
---@param p1 string
---@param p2 string
function Prefs.SetString(p1, p2) end
Prefs = Prefs

---@class RawImage: Graphic
---@field texture Texture2D
---@field uvRect number[]
local RawImage = {}
RawImage = RawImage

---@class RectTransform: Component
---@field anchorMax {x: number, y: number}
---@field anchorMin {x: number, y: number}
---@field anchoredPosition {x: number, y: number}
---@field pivot {x: number, y: number}
---@field screenRect number[] # read-only
---@field sizeDelta {x: number, y: number}
local RectTransform = {}
RectTransform = RectTransform

---@class RuntimeAnimatorController: Object
---@field animationClips AnimationClip[] # read-only
local RuntimeAnimatorController = {}
RuntimeAnimatorController = RuntimeAnimatorController

---@class SceneObject: Object
---@field activeInHierarchy boolean # read-only
---@field activeSelf boolean # read-only
---@field childCount number # read-only
---@field gameObject SceneObject # read-only
---@field layer number
---@field localEulerAngles {x: number, y: number, z: number}
---@field localPosition {x: number, y: number, z: number}
---@field localScale {x: number, y: number, z: number}
---@field parent SceneObject
---@field tag string
---@field transform SceneObject # read-only
local SceneObject = {}
---@param p1 string
---@return Component
function SceneObject:AddComponent(p1) end
---@overload fun(p1: Component)
---@param p1 SceneObject
function SceneObject.Destroy(p1) end
---@overload fun(p1: Component)
---@param p1 SceneObject
function SceneObject.DestroyImmediate(p1) end
---@param p1 SceneObject
function SceneObject.DontDestroyOnLoad(p1) end
---@param p1 string
---@return SceneObject
function SceneObject.Find(p1) end
---@param p1 string
---@return SceneObject
function SceneObject:Find(p1) end
---@param p1 string
---@return SceneObject
function SceneObject:FindChild(p1) end
---@param p1 string
---@return SceneObject
function SceneObject.FindWithTag(p1) end
---@param p1 number
---@return SceneObject
function SceneObject:GetChild(p1) end
---@param p1 string
---@return Component
function SceneObject:GetComponent(p1) end
---@return string
function SceneObject:GetPath() end
---@return number
function SceneObject:GetSiblingIndex() end
---@param p1 SceneObject
---@param p2 SceneObject
---@return SceneObject
function SceneObject.Instantiate(p1, p2) end
---@param p1 SceneObject
---@return SceneObject
function SceneObject:Instantiate(p1) end
---@param p1 string
---@param p2 SceneObject
---@return SceneObject
function SceneObject.New(p1, p2) end
---@param p1 boolean
function SceneObject:SetActive(p1) end
---@param p1 SceneObject
function SceneObject:SetParent(p1) end
---@param p1 number
function SceneObject:SetSiblingIndex(p1) end
SceneObject = SceneObject

---@class Screen
---@field fullScreen boolean # read-only
---@field height number # read-only
---@field width number # read-only
local Screen = {}
---@param p1 number
---@param p2 number
---@param p3 boolean
function Screen.SetResolution(p1, p2, p3) end
Screen = Screen

---@class ScrollRect: Behaviour
---@field content SceneObject # read-only
---@field horizontal boolean
---@field normalizedPosition {x: number, y: number}
---@field vertical boolean
local ScrollRect = {}
ScrollRect = ScrollRect

---@class Selectable: Behaviour
---@field interactable boolean
local Selectable = {}
---@return boolean
function Selectable:IsInteractable() end
Selectable = Selectable

---@class Slider: Selectable
---@field maxValue number
---@field minValue number
---@field normalizedValue number
---@field value number
---@field wholeNumbers boolean
local Slider = {}
---@param listener fun(value: number)
---@return integer
function Slider:AddValueChangedListener(listener) end
function Slider:RemoveAllValueChangedListeners() end
---@param p1 number
---@return boolean
function Slider:RemoveValueChangedListener(p1) end
---@param p1 number
function Slider:SetValueWithoutNotify(p1) end
Slider = Slider

---@class Sprite: Object
---@field pivot {x: number, y: number} # read-only
---@field pixelsPerUnit number # read-only
---@field rect number[] # read-only
local Sprite = {}
---@param p1 string
---@param p2 number
---@param p3 number
---@return Sprite
function Sprite.New(p1, p2, p3) end
Sprite = Sprite

---@class SpriteRenderer: Behaviour
---@field color {r: number, g: number, b: number, a: number}
---@field flipX boolean
---@field flipY boolean
---@field sortingOrder number
---@field sprite Sprite
local SpriteRenderer = {}
SpriteRenderer = SpriteRenderer

---@class Text: Graphic
---@field alignment number
---@field font string
---@field fontSize number
---@field preferredHeight number # read-only
---@field preferredWidth number # read-only
---@field text string
local Text = {}
Text = Text

---@class TextAsset: Asset
---@field bytes string # read-only
---@field text string # read-only
local TextAsset = {}
TextAsset = TextAsset

---@class Texture2D: Asset
---@field format number # read-only
---@field height number # read-only
---@field width number # read-only
local Texture2D = {}
Texture2D = Texture2D

---@class Time
---@field deltaTime number # read-only
---@field fixedDeltaTime number # read-only
---@field frameCount number # read-only
---@field realtimeSinceStartup number # read-only
---@field time number # read-only
---@field timeScale number
---@field unscaledDeltaTime number # read-only
---@field unscaledTime number # read-only
local Time = {}
Time = Time

---@class Toggle: Selectable
---@field isOn boolean
local Toggle = {}
---@param p1 boolean
function Toggle:SetIsOnWithoutNotify(p1) end
Toggle = Toggle

---@class AimManager: Behaviour
---@field bUseImgType boolean
---@field clips AnimationClip[]
---@field sampleGo SceneObject
---@field spriteCap number
local AimManager = {}
function AimManager:ClearUpdate() end
---@param p1 string
---@return AnimationClip
function AimManager:GetAnimClip(p1) end
---@param p1 number
---@return number
function AimManager:GetCurFrameTime(p1) end
---@param p1 number
---@return number
function AimManager:GetFrame(p1) end
---@param p1 number
---@return number
function AimManager:GetFrameNum(p1) end
---@param p1 number
---@return boolean
function AimManager:IsLoop(p1) end
---@param p1 number
---@return boolean
function AimManager:IsPlaying(p1) end
---@param p1 number
function AimManager:Play(p1) end
---@param p1 SceneObject
---@param p2 string
---@return number
function AimManager:RegAnim(p1, p2) end
---@param p1 number
---@param p2 number
function AimManager:SetCurFrameTime(p1, p2) end
---@param p1 number
---@param p2 number
function AimManager:SetFps(p1, p2) end
---@param p1 number
---@param p2 number
function AimManager:SetFrame(p1, p2) end
---@param p1 number
---@param p2 boolean
function AimManager:SetLoop(p1, p2) end
---@param id integer
---@param t? table
---@param f? fun(t: table?, frameNum: integer, frame: integer)
function AimManager:SetLuaCbFunc(id, t, f) end
---@param p1 number
function AimManager:Stop(p1) end
---@param p1 number
function AimManager:UpdateAnim(p1) end
AimManager = AimManager

---@class AndroidShareData
---@field FileName string # read-only
---@field PackName string # read-only
local AndroidShareData = {}
---@param p1 string
---@return string?
function AndroidShareData:GetString(p1) end
---@param p1 string
---@return boolean
function AndroidShareData.IsInstallApp(p1) end
---@param p1 string
---@return boolean
function AndroidShareData:IsInstallApp(p1) end
---@param p1 string
---@param p2 string
---@return AndroidShareData
function AndroidShareData.New(p1, p2) end
---@param p1 string
---@param p2 string
function AndroidShareData:SetString(p1, p2) end
---@param p1 string
function AndroidShareData:StartActivity(p1) end
AndroidShareData = AndroidShareData

---@class AnimLuaCb: Behaviour
---@field caller SceneObject
local AnimLuaCb = {}
---@param p1 Kestrel.LuaBehaviour
function AnimLuaCb:SetLb(p1) end
AnimLuaCb = AnimLuaCb

---@class AnimcurveListWrapper: Component
---@field curves AnimationCurve[]
local AnimcurveListWrapper = {}
---@param p1 number
---@return AnimationCurve
function AnimcurveListWrapper:GetCurve(p1) end
AnimcurveListWrapper = AnimcurveListWrapper

---@class BarVisulization: Behaviour
---@field MusicData number[]? # read-only
---@field barsSprites SpriteRenderer[]
---@field colorMultiplyer number
---@field heighMultiplyer number
---@field imgs Image[]
---@field s number
---@field sampleLen number
---@field sampleType number
---@field v number
local BarVisulization = {}
---@param p1 number
---@param p2 number
---@param p3 number
---@param p4 number
---@return {r: number, g: number, b: number, a: number}
function BarVisulization.HSVtoRGB(p1, p2, p3, p4) end
---@param p1 AudioSource
function BarVisulization:SetAudio(p1) end
BarVisulization = BarVisulization

---@class Base: Behaviour
local Base = {}
Base = Base

---@class Cryptography
local Cryptography = {}
---@param p1? string
---@return string
function Cryptography.Decrypt(p1) end
---@param p1? string
---@return string
function Cryptography.Encrypt(p1) end
Cryptography = Cryptography

---@class DynLoadManager: Component
---@field AnimClips AnimationClip[]
---@field AnimCtls RuntimeAnimatorController[]
---@field Sprites Sprite[]
local DynLoadManager = {}
DynLoadManager = DynLoadManager

---@class EncryptionTool
local EncryptionTool = {}
---@param p1? string
---@param p2? string
---@return string
function EncryptionTool.DecryptString(p1, p2) end
---@param p1? string
---@param p2? string
---@return string
function EncryptionTool.EncryptString(p1, p2) end
EncryptionTool = EncryptionTool

---@class EventManager
---@field Inst EventManager # read-only
local EventManager = {}
function EventManager:Clear() end
---@param id integer
---@param ... any
function EventManager:Send(id, ...) end
---@overload fun(id: integer, handler: fun(owner: any, args: table), owner: any)
---@param id integer
---@param handler fun(args: table)
function EventManager:UnRegister(id, handler) end
---@overload fun(id: integer, handler: fun(owner: any, args: table), owner: any)
---@param id integer
---@param handler fun(args: table)
function EventManager:_Register(id, handler) end
EventManager = EventManager

---@class GlobalShare
---@field ext1 string
---@field needUpdateGame boolean
---@field smallGameStartArg string
local GlobalShare = {}
GlobalShare = GlobalShare

---@class Kestrel.AppConst
---@field AbAssetsIds string # read-only
---@field AssetDir string # read-only
---@field AssetsIds string # read-only
---@field CfgVersion string
---@field CodeVer number # read-only
---@field ExternalPingUrl string?
---@field ForceLog boolean
---@field FrameworkRoot string # read-only
---@field GameExNm string # read-only
---@field GameWorkName string # read-only
---@field LOADLOCALRES boolean
---@field LoadType number
---@field LuaBundleMode boolean
---@field MinNetSpeed number
---@field PingWaitTime number
---@field PlatExNm string # read-only
---@field PlatGameName string
---@field PlatGameNameSt string?
---@field PlatWorkName string # read-only
---@field PureResDir string # read-only
---@field SocketAddress string
---@field SocketPort number
---@field UpdateGameResAtExt boolean
---@field UpdateMode boolean
---@field UserId string
---@field VerDesc string # read-only
---@field Version number
---@field WebUrl string
---@field WebUrl_key string?
---@field bAbAsyncLoad boolean
---@field bDefaultGameLoad boolean
---@field bEnableOffnet boolean
---@field extLuaSec boolean
local Kestrel_AppConst = {}
Kestrel.AppConst = Kestrel_AppConst

---@class Kestrel.ByteBuffer
local Kestrel_ByteBuffer = {}
function Kestrel_ByteBuffer:Close() end
function Kestrel_ByteBuffer:Flush() end
---@overload fun(bytes?: string): Kestrel.ByteBuffer
---@return Kestrel.ByteBuffer
function Kestrel_ByteBuffer.New() end
---@return number
function Kestrel_ByteBuffer:Pos() end
---@param p1 number
---@return string
function Kestrel_ByteBuffer:ReadAString(p1) end
---@return string
function Kestrel_ByteBuffer:ReadBuffer() end
---@return number
function Kestrel_ByteBuffer:ReadByte() end
---@return string
function Kestrel_ByteBuffer:ReadBytes() end
---@param p1 number
---@return string
function Kestrel_ByteBuffer:ReadBytesBy(p1) end
---@return number
function Kestrel_ByteBuffer:ReadDouble() end
---@return number
function Kestrel_ByteBuffer:ReadFloat() end
---@return number
function Kestrel_ByteBuffer:ReadInt() end
---@return number
function Kestrel_ByteBuffer:ReadLong() end
---@return number
function Kestrel_ByteBuffer:ReadShort() end
---@param p1 number
---@param p2 number
---@return string
function Kestrel_ByteBuffer:ReadStrByCode(p1, p2) end
---@overload fun(p1: number): string
---@return string
function Kestrel_ByteBuffer:ReadString() end
---@return number
function Kestrel_ByteBuffer:ReaduInt() end
---@return number
function Kestrel_ByteBuffer:ReaduLong() end
---@return string
function Kestrel_ByteBuffer:ToBytes() end
---@overload fun(p1?: string, p2: number)
---@param p1? string
---@return number
function Kestrel_ByteBuffer:WriteAString(p1) end
---@param bytes string|integer[]
function Kestrel_ByteBuffer:WriteBuffer(bytes) end
---@param p1 number
function Kestrel_ByteBuffer:WriteByte(p1) end
---@param bytes string|integer[]
function Kestrel_ByteBuffer:WriteBytes(bytes) end
---@param p1 number
function Kestrel_ByteBuffer:WriteDouble(p1) end
---@param p1 number
function Kestrel_ByteBuffer:WriteFloat(p1) end
---@param p1 number
function Kestrel_ByteBuffer:WriteFloat2(p1) end
---@param p1 number
function Kestrel_ByteBuffer:WriteInt(p1) end
---@param p1 number
function Kestrel_ByteBuffer:WriteLong(p1) end
---@param p1 number
function Kestrel_ByteBuffer:WriteShort(p1) end
---@overload fun(p1?: string, p2: number)
---@param p1? string
function Kestrel_ByteBuffer:WriteString(p1) end
Kestrel.ByteBuffer = Kestrel_ByteBuffer

---@class Kestrel.LuaBehaviour: View
local Kestrel_LuaBehaviour = {}
---@return table
function Kestrel_LuaBehaviour:GetChunk() end
---@param p1 string
function Kestrel_LuaBehaviour:OnLuaAnimCb(p1) end
---@param p1 SceneObject
---@param p2 string
function Kestrel_LuaBehaviour:OnLuaAnimCbEx(p1, p2) end
Kestrel.LuaBehaviour = Kestrel_LuaBehaviour

---@class Kestrel.LuaHelper
local Kestrel_LuaHelper = {}
---@param p1 SceneObject
---@param p2 string
---@return Component
function Kestrel_LuaHelper.GetComponent(p1, p2) end
---@param classname string
---@return table?
function Kestrel_LuaHelper.GetEngineType(classname) end
---@param p1 number
---@return Kestrel.PanelManager
function Kestrel_LuaHelper.GetPanelManager(p1) end
---@param p1 number
---@return Kestrel.ResourceManager
function Kestrel_LuaHelper.GetResManager(p1) end
---@param classname string
---@return table?
function Kestrel_LuaHelper.GetType(classname) end
---@param data string|integer[]
---@param func? fun(data: string)
function Kestrel_LuaHelper.OnCallLuaFunc(data, func) end
---@param data string
---@param func? fun(data: string)
function Kestrel_LuaHelper.OnJsonCallFunc(data, func) end
Kestrel.LuaHelper = Kestrel_LuaHelper

---@class Kestrel.LuaManager: Manager
local Kestrel_LuaManager = {}
---@param p1 string
---@param p2 any[]
---@return any[]?
function Kestrel_LuaManager:CallFunction(p1, p2) end
function Kestrel_LuaManager:Close() end
---@param p1 string
function Kestrel_LuaManager:DoFile(p1) end
---@param p1 string
function Kestrel_LuaManager:DoFileByPath(p1) end
---@return Kestrel.LuaState
function Kestrel_LuaManager:GetLuaState() end
function Kestrel_LuaManager:InitStart() end
function Kestrel_LuaManager:LuaGC() end
Kestrel.LuaManager = Kestrel_LuaManager

---@class Kestrel.LuaState
---@field memoryBytes number # read-only
local Kestrel_LuaState = {}
function Kestrel_LuaState:Collect() end
Kestrel.LuaState = Kestrel_LuaState

---@class Kestrel.PanelManager: Manager
---@field Parent SceneObject # read-only
local Kestrel_PanelManager = {}
---@param id integer
---@param callback? fun(panel: SceneObject, id: integer, script: table)
---@param root SceneObject
function Kestrel_PanelManager:CreatePanel(id, callback, root) end
Kestrel.PanelManager = Kestrel_PanelManager

---@class Kestrel.ResourceManager: Manager
local Kestrel_ResourceManager = {}
---@param p1 number
---@return {ABN: string?, Name: string?, Type: string?}?
function Kestrel_ResourceManager:GetResInfo(p1) end
---@param manifestName string
---@param initOK fun()
function Kestrel_ResourceManager:Initialize(manifestName, initOK) end
---@param id integer
---@param func fun(objs: Asset[])
function Kestrel_ResourceManager:LoadResource(id, func) end
---@param p1 number
---@param p2 boolean
---@param p3 boolean
function Kestrel_ResourceManager:UnloadAb(p1, p2, p3) end
function Kestrel_ResourceManager:UnloadAllAb() end
---@param p1 string
---@param p2 boolean
function Kestrel_ResourceManager:UnloadAssetBundle(p1, p2) end
Kestrel.ResourceManager = Kestrel_ResourceManager

---@class Kestrel.TimerManager: Manager
---@field Interval number
local Kestrel_TimerManager = {}
---@param entry nil
function Kestrel_TimerManager:AddTimerEvent(entry) end
---@param entry nil
function Kestrel_TimerManager:RemoveTimerEvent(entry) end
---@param entry nil
function Kestrel_TimerManager:ResumeTimerEvent(entry) end
function Kestrel_TimerManager:Run() end
---@param p1 number
function Kestrel_TimerManager:StartTimer(p1) end
function Kestrel_TimerManager:StopTimer() end
---@param entry nil
function Kestrel_TimerManager:StopTimerEvent(entry) end
Kestrel.TimerManager = Kestrel_TimerManager

---@class Kestrel.Util
---@field IsWifi boolean # read-only
---@field NetAvailable boolean # read-only
local Kestrel_Util = {}
---@param p1 AnimationClip
---@param p2 string
---@param p3 string
---@param p4 number
function Kestrel_Util.AddAnimEvent(p1, p2, p3, p4) end
---@param p1 number
---@param p2 number
---@return number
function Kestrel_Util.BitLm(p1, p2) end
---@param p1 number
---@param p2 number
---@return number
function Kestrel_Util.BitRm(p1, p2) end
---@param p1 Kestrel.LuaManager
---@param p2 string
---@param p3 string
---@param p4 any[]
---@return any[]?
function Kestrel_Util.CallMethod(p1, p2, p3, p4) end
function Kestrel_Util.CancelUpdateRes() end
---@return boolean
function Kestrel_Util.CheckEnvironment() end
---@return number
function Kestrel_Util.CheckRuntimeFile() end
---@param p1 SceneObject
---@param p2 string
---@return SceneObject
function Kestrel_Util.Child(p1, p2) end
---@param p1 SceneObject
function Kestrel_Util.ClearChild(p1) end
---@param p1 number
function Kestrel_Util.ClearLuaMemory(p1) end
---@param p1 string
---@param p2 string
function Kestrel_Util.CopyFile(p1, p2) end
---@param p1 string
---@return boolean
function Kestrel_Util.CopytoClipBoard(p1) end
---@param p1 string
---@return boolean
function Kestrel_Util.DeleteDir(p1) end
---@param p1 string
function Kestrel_Util.DeleteFile(p1) end
---@param p1 SceneObject
function Kestrel_Util.DestroyChilds(p1) end
---@param p1 number
---@param p2 string
function Kestrel_Util.DoFileByPath(p1, p2) end
---@param value? number|string|boolean
---@return number
function Kestrel_Util.Float(value) end
---@param p1 number
---@param p2 number
function Kestrel_Util.Gc(p1, p2) end
---@param p1 number
---@return string
function Kestrel_Util.GetDataPath(p1) end
---@param p1 string
---@return string
function Kestrel_Util.GetDataPathByGameName(p1) end
---@return string
function Kestrel_Util.GetDataRootPath() end
---@param p1 string
---@return string
function Kestrel_Util.GetFileText(p1) end
---@return string
function Kestrel_Util.GetIMEI() end
---@return {x: number, y: number, z: number}
function Kestrel_Util.GetInputPos() end
---@return number
function Kestrel_Util.GetPlatformType() end
---@param p1 string
---@param p2 string
---@return string
function Kestrel_Util.GetPrefs(p1, p2) end
---@param p1 string
---@return number
function Kestrel_Util.GetSize(p1) end
---@return number
function Kestrel_Util.GetTime() end
---@param p1 number
---@return string
function Kestrel_Util.GetUrl(p1) end
---@param p1 string
---@param p2 string
---@param p3 string
---@return string
function Kestrel_Util.HttpUploadFile(p1, p2, p3) end
---@param value? number|string|boolean
---@return integer
function Kestrel_Util.Int(value) end
---@param p1 number
---@param p2 number
---@return boolean
function Kestrel_Util.IsBit(p1, p2) end
---@param p1 string
---@return boolean
function Kestrel_Util.IsFileExist(p1) end
---@param value? number|string|boolean
---@return integer
function Kestrel_Util.Long(value) end
---@param p1 string
function Kestrel_Util.MakeSureDir(p1) end
---@param p1 string
---@param p2 string
function Kestrel_Util.MoveFile(p1, p2) end
---@param p1 SceneObject
function Kestrel_Util.NormalizeTrans(p1) end
function Kestrel_Util.PauseApp() end
---@param p1 SceneObject
---@param p2 string
---@return SceneObject
function Kestrel_Util.Peer(p1, p2) end
function Kestrel_Util.QuitApp() end
function Kestrel_Util.QuitGame() end
---@param p1 number
---@param p2 number
---@return number
function Kestrel_Util.Random(p1, p2) end
function Kestrel_Util.Restart() end
---@param p1 SceneObject
---@param p2 number
function Kestrel_Util.RotLocalZto(p1, p2) end
---@param p1 SceneObject
---@param p2 number
function Kestrel_Util.SetFacade(p1, p2) end
---@param p1 string
---@param p2 string
function Kestrel_Util.SetPrefs(p1, p2) end
---@param p1 RawImage
---@param p2 number
---@param p3 number
function Kestrel_Util.SetRawImageUV(p1, p2, p3) end
function Kestrel_Util.ShowSwitchUI() end
---@param p1 string
---@return boolean
function Kestrel_Util.ShowToast(p1) end
---@param p1 string
function Kestrel_Util.StartGame(p1) end
---@param p1 string
---@return string
function Kestrel_Util.Uid(p1) end
---@param p1 string
function Kestrel_Util.UpdateRes(p1) end
function Kestrel_Util.Vibrate() end
---@param p1 string
---@param p2 string
function Kestrel_Util.WriteAllBytes(p1, p2) end
---@param p1 string
---@param p2 string
function Kestrel_Util.WriteAllText(p1, p2) end
---@param p1 string
---@return string
function Kestrel_Util.md5(p1) end
---@param p1 string
---@return string
function Kestrel_Util.md5file(p1) end
Kestrel.Util = Kestrel_Util

---@class LogManager
local LogManager = {}
---@param p1 boolean
---@param p2 boolean
---@param p3 boolean
---@param p4 boolean
function LogManager.Enable(p1, p2, p3, p4) end
---@param p1 string
---@param p2? number
function LogManager.Log(p1, p2) end
---@param p1 string
---@param p2? number
function LogManager.MustLog(p1, p2) end
LogManager = LogManager

---@class LuaEventTrigger: Behaviour
local LuaEventTrigger = {}
---@param f? fun(chunk: table, trigger: LuaEventTrigger, value: integer|string)|fun(trigger: LuaEventTrigger, value: integer|string)
function LuaEventTrigger:SetLuaCbFunc(f) end
---@param p1 table
function LuaEventTrigger:SetLuaChunk(p1) end
---@param p1 number
function LuaEventTrigger:TriggerInt(p1) end
---@param p1 string
function LuaEventTrigger:TriggerString(p1) end
LuaEventTrigger = LuaEventTrigger

---@class LuaUIEventListener
local LuaUIEventListener = {}
---@param go SceneObject
---@return fun(go: SceneObject)?
function LuaUIEventListener.GetOnClick(go) end
---@param p1 SceneObject
function LuaUIEventListener.RemoveOnValueChanged(p1) end
---@param go SceneObject
---@param handler fun(index: integer)
function LuaUIEventListener.SetDropDownValueChange(go, handler) end
---@param go SceneObject
---@param handler fun(text: string)
function LuaUIEventListener.SetInputFiledOnValueChanged(go, handler) end
---@param go SceneObject
---@param handler fun(data: PointerEventData)
function LuaUIEventListener.SetOnBeginDrag(go, handler) end
---@param go SceneObject
---@param handler fun(go: SceneObject)
function LuaUIEventListener.SetOnClick(go, handler) end
---@param go SceneObject
---@param handler fun(position: {x: number, y: number})
function LuaUIEventListener.SetOnClickPoint(go, handler) end
---@param go SceneObject
---@param handler fun(go: SceneObject)
---@param intervalTime integer
function LuaUIEventListener.SetOnDoubleClick(go, handler, intervalTime) end
---@param go SceneObject
---@param handler fun(data: PointerEventData)
function LuaUIEventListener.SetOnDown(go, handler) end
---@param go SceneObject
---@param handler fun(data: PointerEventData)
function LuaUIEventListener.SetOnDrag(go, handler) end
---@param go SceneObject
---@param handler fun(data: PointerEventData)
function LuaUIEventListener.SetOnDrop(go, handler) end
---@param go SceneObject
---@param handler fun(data: PointerEventData)
function LuaUIEventListener.SetOnEndDrag(go, handler) end
---@param go SceneObject
---@param handler fun(go: SceneObject)
function LuaUIEventListener.SetOnEnter(go, handler) end
---@param go SceneObject
---@param handler fun(go: SceneObject)
function LuaUIEventListener.SetOnExit(go, handler) end
---@param go SceneObject
---@param handler fun(go: SceneObject, phase: integer)
---@param interval number
function LuaUIEventListener.SetOnLongPress(go, handler, interval) end
---@param go SceneObject
---@param handler fun(go: SceneObject, pressed: boolean)
function LuaUIEventListener.SetOnPress(go, handler) end
---@param go SceneObject
---@param handler fun(go: SceneObject)
function LuaUIEventListener.SetOnSelect(go, handler) end
---@param go SceneObject
---@param handler fun(data: PointerEventData)
function LuaUIEventListener.SetOnUp(go, handler) end
---@param go SceneObject
---@param handler fun(go: SceneObject)
function LuaUIEventListener.SetOnUpdateSelect(go, handler) end
---@param go SceneObject
---@param handler fun(position: {x: number, y: number})
function LuaUIEventListener.SetOnValueChanged(go, handler) end
---@param go SceneObject
---@param handler fun(value: number)
function LuaUIEventListener.SetSliderOnValueChanged(go, handler) end
---@param go SceneObject
---@param handler fun(isOn: boolean)
function LuaUIEventListener.SetToggleOnValueChanged(go, handler) end
LuaUIEventListener = LuaUIEventListener

---@class Manager: Base
local Manager = {}
Manager = Manager

---@class MiscCTool
---@field bFormat boolean
local MiscCTool = {}
---@param p1 string
---@return string
function MiscCTool.AddVer(p1) end
---@param p1 string
---@param p2 string
function MiscCTool.CallComponent(p1, p2) end
---@param p1 string
---@param p2 number
---@param p3 string
---@param p4 number
---@return string
function MiscCTool.CopyToBytes(p1, p2, p3, p4) end
---@param p1 number
---@param p2 number
---@param p3 number
---@param p4 boolean
---@return Texture2D
function MiscCTool.CreateTexture(p1, p2, p3, p4) end
---@param p1 number
function MiscCTool.CsQuit(p1) end
---@param p1 number
---@return string
function MiscCTool.GenBytes(p1) end
---@param p1 number
---@return number
function MiscCTool.GetCursorVal(p1) end
---@param p1 string
---@return string
function MiscCTool.GetPackResVal(p1) end
---@param p1 string
---@return string
function MiscCTool.GetPlatWebDirName(p1) end
---@param p1 string
---@return number
function MiscCTool.GetSckRevMode(p1) end
---@param p1 string
---@return string
function MiscCTool.GetStartParameter(p1) end
---@param p1 string
---@return string
function MiscCTool.GetStringExtra(p1) end
---@return string
function MiscCTool.GetWebUrlSuffix() end
---@param p1 string
---@return boolean
function MiscCTool.InitPackResInfo(p1) end
---@param p1 string
---@return boolean
function MiscCTool.IsDefualtCheckNetOnBoot(p1) end
---@return boolean
function MiscCTool.IsFormat() end
---@param sck SocketHandle
---@param tag string
function MiscCTool.OnConnectSck(sck, tag) end
---@param sck SocketHandle
---@param tag string
function MiscCTool.OnInitedSck(sck, tag) end
---@param p1? string
function MiscCTool.ParseLuachInfo(p1) end
---@param p1 number
function MiscCTool.Quit(p1) end
function MiscCTool.QuitPlat() end
---@param p1 number
function MiscCTool.SetBackLoadingPriority(p1) end
---@param p1 Asset
---@param p2 number
---@param p3 number
---@param p4 number
function MiscCTool.SetCursor(p1, p2, p3, p4) end
---@param p1 number
---@param p2 number
function MiscCTool.SetCursorStatus(p1, p2) end
---@param p1 number
function MiscCTool.SetOrientation(p1) end
---@param initedCb? fun(sck: SocketHandle, tag: string)
---@param connectedCb? fun(sck: SocketHandle, tag: string)
---@param revMode? fun(tag: string): integer
function MiscCTool.SetSckLuaCb(initedCb, connectedCb, revMode) end
---@param p1 Texture2D
---@param p2 string
function MiscCTool.Tex32Apply(p1, p2) end
MiscCTool = MiscCTool

---@class Net3rdFacade
---@field Inst Net3rdFacade # read-only
local Net3rdFacade = {}
function Net3rdFacade:Close() end
---@param p1 string
---@param p2 number
---@return number
function Net3rdFacade:Connect(p1, p2) end
---@return boolean
function Net3rdFacade:IsConnected() end
---@param p1 string
---@return number
function Net3rdFacade:Request(p1) end
---@overload fun(cmd: integer, data: string, size: integer)
---@param data string
---@param size integer
function Net3rdFacade:Send(data, size) end
---@param p1 number
function Net3rdFacade:SwitchWay(p1) end
Net3rdFacade = Net3rdFacade

---@class NetFacade
---@field Inst NetFacade # read-only
---@field bDestroy boolean
local NetFacade = {}
---@param p1 number
---@param p2 number
---@param p3? string
function NetFacade:AddMsg(p1, p2, p3) end
---@param p1 number
function NetFacade:Close(p1) end
---@param p1 number
---@param p2 string
---@param p3 number
---@param p4? string
function NetFacade:Connect(p1, p2, p3, p4) end
---@param p1 number
function NetFacade:Disconnect(p1) end
---@param p1 number
---@return boolean
function NetFacade:IsConnected(p1) end
---@param p1 number
---@param p2 number
---@param p3? string
function NetFacade.OnClose(p1, p2, p3) end
---@param n integer
---@param main integer
---@param sub integer
---@param data? string
---@param size integer
function NetFacade:SendData(n, main, sub, data, size) end
NetFacade = NetFacade

---@class PageCurlBook: Graphic
---@field backColor {r: number, g: number, b: number, a: number}
---@field currentPage number
---@field interactable boolean
---@field isTurning boolean # read-only
---@field onPageEvent fun(event: string, from: integer, to: integer)?
---@field pageCount number # read-only
---@field pages Sprite[]
---@field progress number # read-only
---@field turnDuration number
local PageCurlBook = {}
---@return boolean
function PageCurlBook:FlipBackward() end
---@return boolean
function PageCurlBook:FlipForward() end
---@param p1 number
---@return boolean
function PageCurlBook:FlipTo(p1) end
PageCurlBook = PageCurlBook

---@class PingTools: Behaviour
local PingTools = {}
---@param p1 string
---@param p2? number
function PingTools.SetIPAdress(p1, p2) end
PingTools = PingTools

---@class PomeloFacade: Behaviour
---@field Inst PomeloFacade # read-only
local PomeloFacade = {}
---@param p1 number
function PomeloFacade:CancelOn(p1) end
---@param p1 string
---@param p2 number
---@return number
function PomeloFacade:Connect(p1, p2) end
function PomeloFacade:Disconnect() end
---@param p1 number
---@return string
function PomeloFacade:GetEvtName(p1) end
---@return boolean
function PomeloFacade:IsConnected() end
---@param p1 number
function PomeloFacade:On(p1) end
---@param p1 number
---@param p2 string
function PomeloFacade:RegEvent(p1, p2) end
---@param p1 number
---@param p2 string
---@return number
function PomeloFacade:Request(p1, p2) end
PomeloFacade = PomeloFacade

---@class SocketHandle
---@field tag string # read-only
local SocketHandle = {}
---@param p1 boolean
function SocketHandle:SetKeepAlive(p1) end
---@param p1 boolean
function SocketHandle:SetNoDelay(p1) end
---@param p1 number
function SocketHandle:SetReceiveBufferSize(p1) end
---@param p1 number
function SocketHandle:SetSendBufferSize(p1) end
SocketHandle = SocketHandle

---@class SplinePath.CPathSpline
---@field ptCount number
---@field xDatas number[]
---@field yDatas number[]
local SplinePath_CPathSpline = {}
---@param p1 number
---@param p2 number
---@return number
function SplinePath_CPathSpline:GetAngleAt(p1, p2) end
---@param p1 number
---@param p2 number
---@return {x: number, y: number}
function SplinePath_CPathSpline:GetPosAt(p1, p2) end
---@param p1 number
---@param p2 number
---@return {x: number, y: number}
function SplinePath_CPathSpline:GetSpeedAt(p1, p2) end
---@return SplinePath.CPathSpline
function SplinePath_CPathSpline.New() end
---@param p1 {x: number, y: number, z: number}[]
function SplinePath_CPathSpline:Restore(p1) end
SplinePath.CPathSpline = SplinePath_CPathSpline

---@class T3rd.HyperlinkText: Text
---@field GetHyperlinkInfo {name: string, text: string, startIndex: integer, endIndex: integer, boxes: {x: number, y: number, width: number, height: number}[]}[] # read-only
---@field HrefRegex string
---@field bAutoJump boolean
---@field bShowUnline boolean
---@field onHrefClick fun(href: string)?
local T3rd_HyperlinkText = {}
---@param p1 PointerEventData
function T3rd_HyperlinkText:OnPointerClick(p1) end
function T3rd_HyperlinkText:SetVerticesDirty() end
T3rd.HyperlinkText = T3rd_HyperlinkText

---@class View: Base
local View = {}
View = View

---@class WebBrowserHelper
---@field IsLoaded boolean # read-only
local WebBrowserHelper = {}
---@param p1 string
---@return boolean
function WebBrowserHelper:ClearCache(p1) end
function WebBrowserHelper:Dispose() end
---@param p1 string
---@param p2 fun(p1: string)
function WebBrowserHelper:EvalJS(p1, p2) end
function WebBrowserHelper:ForceReload() end
---@param p1 string
---@param p2 string
function WebBrowserHelper:LoadHTML(p1, p2) end
---@param p1 SceneObject
---@return WebBrowserHelper
function WebBrowserHelper.New(p1) end
---@param p1 string
---@param p2 fun(p1: string)
function WebBrowserHelper:RegisterFunction(p1, p2) end
function WebBrowserHelper:Reload() end
---@param p1 number
---@param p2 number
function WebBrowserHelper:Resize(p1, p2) end
---@param p1 string
---@return boolean
function WebBrowserHelper:SetProfilePath(p1) end
function WebBrowserHelper:Stop() end
---@param f fun(text: string)
---@return fun(text: string)
function WebBrowserHelper.WebBrowserHelper_Callback(f) end
WebBrowserHelper = WebBrowserHelper

---@class WebView: Behaviour
---@field AutoCache boolean
---@field CacheID string # read-only
---@field Frame {x: number, y: number, width: number, height: number}
---@field cache WebViewCache # read-only
---@field error string # read-only
---@field ignoreCache boolean
---@field isFailed boolean # read-only
---@field isLoaded boolean # read-only
---@field isVisible boolean # read-only
---@field messagesReceived number # read-only
local WebView = {}
---@overload fun(p1: WebViewCache): WebViewCache
---@return WebViewCache
function WebView:AddCache() end
---@param p1 string
---@param p2 fun(p1: string, p2: string)
function WebView:EvaluateJavaScript(p1, p2) end
---@param p1 boolean
---@param p2 number
---@param p3 number
---@return boolean
function WebView:Hide(p1, p2, p3) end
---@param p1 string
function WebView:Load(p1) end
---@param p1 string
---@param p2 string
function WebView:LoadHTMLString(p1, p2) end
---@param p1 {r: number, g: number, b: number, a: number}
function WebView:SetBackgroundColor(p1) end
---@param p1 boolean
function WebView.SetWebContentsDebuggingEnabled(p1) end
---@param p1 boolean
---@param p2 number
---@param p3 number
---@return boolean
function WebView:Show(p1, p2, p3) end
function WebView:UpdateFrame() end
WebView = WebView

---@class WebViewCache
---@field EnableLog boolean
---@field fileNum number
---@field infoName string
---@field lockCacheID string # read-only
---@field type string
---@field verFormat string
---@field webViewSpecObject string
local WebViewCache = {}
---@param p1 WebView
function WebViewCache:LockCache(p1) end
---@return WebViewCache
function WebViewCache.New() end
function WebViewCache:UnLockCache() end
---@param p1 WebView
---@return boolean
function WebViewCache:isCanLock(p1) end
WebViewCache = WebViewCache

---@class WebViewHelper
---@field webview WebView
local WebViewHelper = {}
---@overload fun(p1: SceneObject, p2: string, p3: string, p4: fun(p1: string, p2: string[], p3: string[]), p5: {x: number, y: number, width: number, height: number}): WebView
---@param p1 SceneObject
---@param p2 string
---@param p3 string
---@param p4 fun(p1: string, p2: string[], p3: string[])
---@return WebView
function WebViewHelper:CreateWebView(p1, p2, p3, p4) end
---@return WebViewHelper
function WebViewHelper.New() end
---@param p1 number
---@param p2 number
---@param p3 number
---@param p4 number
function WebViewHelper:SetRect(p1, p2, p3, p4) end
WebViewHelper = WebViewHelper
