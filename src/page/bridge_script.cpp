/*
 * Holds the two injected scripts and builds the replies they understand. A call goes from invoke
 * through a DOM event to the app's half, on to the message handler, and back as a reply event
 * whose id finds the waiting promise. The event texts and the "=" and "!" marks are a shared
 * format, so a change to one half needs the same change in the other.
 */
#include "page/bridge_script.hpp"

#include "page/commands.hpp"

namespace vh {

// Both halves keep their own references to what they use, taken at document
// start, so a page that later replaces JSON, CustomEvent or dispatchEvent
// does not change how calls travel.
std::string_view bridge_page_script() {
    // The first call invoke("desk_lang", {lang: "th"}) sends `1 desk_lang {"lang":"th"}`.
    // dispatchEvent runs its listeners before it returns, so the promise is entered in `waiting`
    // first; a true result means nobody took the call. An entry is deleted before it is settled,
    // so a second reply with the same id is ignored. The table has no prototype, so an id such as
    // "toString" finds nothing.
    static constexpr std::string_view script = R"js((function(){
if(window.top!==window||Object.prototype.hasOwnProperty.call(window,"__deskBridge"))return;
var w=window,write=JSON.stringify,read=JSON.parse,code=encodeURIComponent,P=Promise,
Fail=P.reject.bind(P),Ev=CustomEvent,fire=w.dispatchEvent.bind(w),
waiting=Object.create(null),next=0;
w.addEventListener("varnholt-bridge-reply",function(e){
var d=e.detail;if(typeof d!=="string")return;
var at=d.indexOf(" "),id=d.slice(0,at),p=waiting[id];if(at<0||!p)return;
delete waiting[id];var t=d.slice(at+2);
if(d.charAt(at+1)!=="="){p[1](t);return;}
try{p[0](t===""?null:read(t));}catch(x){p[1](x);}},true);
function invoke(name,args){
try{
var head=code(String(name)),text=write(args===undefined||args===null?{}:args),id=String(++next),
detail=id+" "+head+" "+(text===undefined?"":text);
return new P(function(ok,no){waiting[id]=[ok,no];
if(fire(new Ev("varnholt-bridge-call",{detail:detail,cancelable:true}))&&waiting[id]){
delete waiting[id];no("the app is not ready");}});
}catch(e){return Fail(e);}
}
Object.defineProperty(window,"__deskBridge",{value:Object.freeze({invoke:invoke}),
writable:false,enumerable:false,configurable:false});
})();)js";
    return script;
}

std::string bridge_world_script() {
    // Without the handler no listener is added, so invoke rejects at once. preventDefault comes
    // before the size checks, so a refusal arrives with its own text instead of "the app is not
    // ready".
    std::string script = R"js((function(){
if(window.top!==window)return;
var w=window,LIMIT=)js";
    // Written in as a decimal literal, which keeps the script's limit equal to the one
    // parse_call_args applies. Sizes are counted in UTF-8: "a", "€" and a surrogate pair make 1 +
    // 3 + 4 = 8 bytes.
    script += std::to_string(kMaxArgsBytes);
    script += R"js(,m=w.webkit&&w.webkit.messageHandlers,h=m&&m.varnholtBridge;
if(!h)return;
var post=h.postMessage.bind(h),Ev=CustomEvent,fire=w.dispatchEvent.bind(w),
decode=decodeURIComponent,say=String;
// UTF-8 length, as the text will travel; counting stops past the limit.
function bytes(s){var n=0,i=0,c;for(;i<s.length&&n<=LIMIT;i++){c=s.charCodeAt(i);
n+=c<128?1:c<2048?2:c>=55296&&c<56320&&(s.charCodeAt(i+1)&64512)===56320?(i++,4):3;}return n;}
w.addEventListener("varnholt-bridge-call",function(e){
var d=e.detail;if(typeof d!=="string")return;
var a=d.indexOf(" "),b=a<0?-1:d.indexOf(" ",a+1);if(b<0)return;
var id=d.slice(0,a),name;try{name=decode(d.slice(a+1,b));}catch(x){return;}
e.preventDefault();
var args=d.slice(b+1);
function answer(t){fire(new Ev("varnholt-bridge-reply",{detail:id+" "+t}));}
if(b-a-1>LIMIT){answer("!invalid command name: larger than "+LIMIT+" bytes");return;}
if(args.length>LIMIT||bytes(args)>LIMIT){
answer("!invalid args for command `"+name+"`: larger than "+LIMIT+" bytes");return;}
// The origin is this frame's own, read here at the moment of the call.
post({origin:w.origin,name:name,args:args}).then(function(r){
answer(typeof r==="string"?r:"!the app gave no answer");},
function(x){answer("!"+say(x&&x.message||x));});
},true);
})();)js";
    return script;
}

// `json` must be serialized already, since the page's half parses it: "true" becomes "=true" and
// resolves with true.
std::string bridge_reply_value(std::string_view json) {
    return "=" + std::string(json);
}

// The text travels as it is, not as JSON, and may contain spaces.
std::string bridge_reply_rejection(std::string_view text) {
    return "!" + std::string(text);
}

} // namespace vh
