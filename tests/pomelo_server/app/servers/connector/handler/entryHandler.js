'use strict';
// Routes connector.entryHandler.*: requests are answered, "chat" pushes onChat to the room,
// "kick" kicks the caller with the reason it names.

module.exports = function (app) {
  return new Handler(app);
};

const Handler = function (app) {
  this.app = app;
};

// Answers with the body it got.
Handler.prototype.echo = function (msg, session, next) {
  next(null, msg);
};

// Answers {code: 200, route, msg}.
Handler.prototype.entry = function (msg, session, next) {
  next(null, { code: 200, route: 'connector.entryHandler.entry', msg: msg });
};

// Binds the session to msg.uid (or its id) and adds it to the channel "room".
Handler.prototype.join = function (msg, session, next) {
  const uid = String(msg.uid || session.id);
  const self = this;
  session.bind(uid, function (err) {
    if (err) return next(null, { code: 500, error: String(err) });
    const channel = self.app.get('channelService').getChannel('room', true);
    if (!channel.getMember(uid)) channel.add(uid, self.app.get('serverId'));
    session.on('closed', function () { channel.leave(uid, self.app.get('serverId')); });
    next(null, { code: 200, uid: uid });
  });
};

// Pushes onChat {text} to every member of "room", then answers.
Handler.prototype.chat = function (msg, session, next) {
  const channel = this.app.get('channelService').getChannel('room', false);
  if (!channel) return next(null, { code: 404 });
  channel.pushMessage('onChat', { text: msg.text, from: session.uid }, function () {
    next(null, { code: 200 });
  });
};

// Kicks the caller's session with the reason msg.reason; no answer.
Handler.prototype.kick = function (msg, session, next) {
  this.app.get('sessionService').kickBySessionId(session.id, msg.reason || 'kicked');
};
