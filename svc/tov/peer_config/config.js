// Loads the shared-block report of the running service and shows it.
(function () {
  'use strict';
  var status = document.getElementById('status');
  var port = document.getElementById('port');

  function refresh() {
    var request = new XMLHttpRequest();
    request.open('GET', 'http://127.0.0.1:' + Number(port.value) + '/kvd/shm');
    request.onload = function () {
      var text = request.responseText.replace(/^<shm>|<\/shm>$/g, '');
      status.textContent = text || '(the service runs without the shared block)';
    };
    request.onerror = function () {
      status.textContent = '(the service does not answer on port ' + port.value + ')';
    };
    request.send();
  }

  document.getElementById('refresh').addEventListener('click', refresh);
})();
